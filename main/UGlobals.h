#pragma once

// The command exchange's common values; the general helpers that used to live here are in base/.
#include "base/UText.h"

#include <cstdint>

// The board's line speed out of the box, and the speed used where no setting names one.
constexpr int KDefaultBaudRate = 9600;

// State of the command exchange with the board.
enum TCommStatus : std::uint8_t
{
    STAT_IDLE = 0,
    STAT_TX = 1,
    STAT_RX = 2,
    STAT_TIMO = 3
};
