#pragma once

// Read entries built field by field, for the tests of the entry code, the files and the windows.

#include "config/UReadEntry.h"

#include <QString>

inline TReadEntry MakeEntry(bool enable, int auth, const QString& aid, const QString& cardKey, const QString& samKey,
                            const QString& samVn, int keyDiv, int fileMode, const QString& fileNo,
                            const QString& offset, const QString& length, int dataFmt)
{
    TReadEntry e;
    e.Enable = enable;
    e.AuthMode = auth;
    e.AID = aid;
    e.CardKeyNo = cardKey;
    e.SAMKeyNo = samKey;
    e.SAMKeyVn = samVn;
    e.KeyDiv = keyDiv;
    e.FileMode = fileMode;
    e.FileNo = fileNo;
    e.Offset = offset;
    e.Length = length;
    e.DataFmt = dataFmt;
    return e;
}

// The example entry: what "SRE010101F51234010A00020202001001" writes as entry 1.
inline TReadEntry ExampleEntry()
{
    return MakeEntry(true, 1, "F51234", "1", "10", "0", 2, 2, "2", "0", "16", 1);
}

// A window's entry as File > New leaves it: disabled, empty texts, no list item selected.
inline TReadEntry BlankEntry()
{
    return MakeEntry(false, -1, "", "", "", "", -1, -1, "", "", "", -1);
}
