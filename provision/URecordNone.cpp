// A build without Qt's SQL module: the record is not there, and says so.

#include "provision/URecord.h"

namespace {

QString NotAvailable()
{
    return QStringLiteral("the record of boards is not available in this build of zorcfg");
}

} // namespace

bool TRecorder::Available()
{
    return false;
}

TRecorder::~TRecorder() = default;

void TRecorder::ThreadEnds() {}

// Sets fatal and the error even when the target is Off and the result is true, so callers must
// look at the result first.
bool TRecorder::Prepare(QString& error, bool& fatal)
{
    fatal = true;
    error = NotAvailable();
    return FTarget.kind == TRecordTarget::Off;
}

bool TRecorder::Write(const TRecordRow&, QString& error, QString*)
{
    error = NotAvailable();
    return FTarget.kind == TRecordTarget::Off;
}

// Reports success with nothing sent and leaves the spool file as it is.
bool TRecorder::SendSpool(QString&, int* sent)
{
    if (sent)
        *sent = 0;
    return true;
}

// Clears the row first, so the caller can't take an old one for an answer.
bool TRecorder::LastOk(const QString&, std::optional<TRecordRow>& row, QString& error)
{
    row.reset();
    error = NotAvailable();
    return FTarget.kind == TRecordTarget::Off;
}

// With the record off, this succeeds with an empty list.
bool TRecorder::Query(const TRecordFilter&, QVector<TRecordRow>& rows, QString& error)
{
    rows.clear();
    error = NotAvailable();
    return FTarget.kind == TRecordTarget::Off;
}
