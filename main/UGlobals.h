#pragma once

// The command exchange's common values; the general helpers that used to live here are in base/.
#include "base/USettingsKeys.h" // KDefaultBaudRate
#include "base/UText.h"

#include <cstdint>

// State of the command exchange with the board.
enum TCommStatus : std::uint8_t
{
    STAT_IDLE = 0,
    STAT_TX = 1,
    STAT_RX = 2,
    STAT_TIMO = 3
};
