// A process that holds keys leaves no core dump behind (UProcessGuard).

#include "main/UProcessGuard.h"

#include <QtTest>

#if defined(Q_OS_LINUX)
#include <sys/prctl.h>
#include <sys/resource.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

class TestProcessGuard : public QObject
{
    Q_OBJECT

private slots:
#if defined(Q_OS_LINUX)
    void coreDumpsOff()
    {
        QVERIFY(DisableCoreDumps());
        rlimit limit{};
        QVERIFY(::getrlimit(RLIMIT_CORE, &limit) == 0);
        QCOMPARE(limit.rlim_cur, rlim_t(0));
        // The hard limit must be zero as well, or the process could raise its soft limit again.
        QCOMPARE(limit.rlim_max, rlim_t(0));
        // Linux does not enforce the size limit on dumps piped to a handler program, so the
        // dumpable flag has to be off too.
        QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    }
#elif defined(Q_OS_WIN)
    void faultBoxOff()
    {
        QVERIFY(DisableCoreDumps());
        QVERIFY(GetErrorMode() & SEM_NOGPFAULTERRORBOX);
    }
#endif
};

QTEST_GUILESS_MAIN(TestProcessGuard)
#include "tst_processguard.moc"
