#pragma once

// What a firmware download does with a frame that keeps failing, when no one is there to ask: zorcfg
// flash and provisioning take it from "--on-failure retry|ignore|cancel" and "--retries N".

#include "firmware/UBootLoader.h"

#include <QString>
#include <QStringList>
#include <functional>

struct TFailurePolicy
{
    static constexpr int KDefaultRetries = 3;

    TFailureAnswer answer = TFailureAnswer::Retry;
    int retries = KDefaultRetries; // under Retry: then Cancel

    // Takes the option values in the order given: each must be valid, the last one counts. False with a
    // usage message in error.
    bool Parse(const QStringList& policies, const QStringList& retryCounts, QString& error);

    // The boot loader's onCommunicationFailure for one download: Retry while retries are left, then
    // Cancel; Ignore or Cancel at once. Cancel whenever cancelled() is true; onRetry is told of each retry.
    std::function<TFailureAnswer()> Answers(std::function<bool()> cancelled = {},
                                            std::function<void()> onRetry = {}) const;
};
