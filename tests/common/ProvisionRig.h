#pragma once

// What the zorcfg provision tests share: boards with older firmware than the built-in image, the
// configuration file they get, and a settings folder that starts each test without download marks.

#include "firmware/UDownloadMark.h"
#include "tests/common/USimThread.h"
#include "tests/common/ZorCfgRun.h"

#include <QFile>
#include <memory>
#include <vector>

// A plain configuration file: entry 1 enabled with its own AID, the rest as a fresh board has them.
inline const QByteArray KSite = Entry1SiteIni();
// Entry 1 as the board holds it after KSite.
inline const QByteArray KSiteEntry1 = QByteArray::fromHex("0101F51234010A00020202001001");

// n boards with older firmware than the built-in image; a fresh one as each is replaced. Slow ones take
// the time a real line takes.
inline std::vector<std::unique_ptr<TSimThread>> OldBoards(int n, bool slow = false)
{
    std::vector<std::unique_ptr<TSimThread>> boards;
    for (int i = 0; i < n; ++i) {
        boards.push_back(std::make_unique<TSimThread>());
        boards.back()->Board([slow](TSimBoard& board) {
            board.SetVersionText(QStringLiteral("ZOR128"));
            board.SetWireTime(slow);
            board.SetLatencyMs(slow ? 1 : 0);
        });
        boards.back()->KeepAsFresh();
    }
    return boards;
}

// The marks of downloads an earlier test left unfinished are gone from the settings folder this process
// shares with the zorcfg it runs (ShareHomeWithZorCfg).
inline void ForgetUnfinishedDownloads()
{
    QFile::remove(IncompleteDownloadsFile());
}
