#pragma once

// The settings file's section, which configuration files share, and the keys that more than one part of
// the program reads or writes.

inline constexpr char KSettingsSection[] = "FormMain";
inline constexpr char KComPortKey[] = "ComPort";
inline constexpr char KBaudrateKey[] = "Baudrate";
// The board's line speed out of the box, and the speed used where no setting names one.
inline constexpr int KDefaultBaudRate = 9600;
inline constexpr char KConfigPassphraseKey[] = "ConfigPassphrase";
inline constexpr char KBackupCountKey[] = "BackupCount";
