/*
 * Turns option texts into a policy, and the policy into a callback that answers each failed frame.
 * Parse fills the fields that Answers then copies, so later changes to the policy do not reach a
 * callback already made.
 */
#include "firmware/UFailurePolicy.h"

bool TFailurePolicy::Parse(const QStringList& policies, const QStringList& retryCounts, QString& error)
{
    for (const QString& policy : policies) {
        if (policy == QLatin1String("retry"))
            answer = TFailureAnswer::Retry;
        else if (policy == QLatin1String("ignore"))
            answer = TFailureAnswer::Ignore;
        else if (policy == QLatin1String("cancel"))
            answer = TFailureAnswer::Cancel;
        else {
            error = QStringLiteral("--on-failure takes retry, ignore or cancel");
            return false;
        }
    }
    for (const QString& count : retryCounts) {
        bool ok = false;
        retries = count.toInt(&ok);
        if (!ok || retries < 0) {
            error = QStringLiteral("--retries needs a number of 0 or more");
            return false;
        }
    }
    return true;
}

std::function<TFailureAnswer()> TFailurePolicy::Answers(std::function<bool()> cancelled,
                                                        std::function<void()> onRetry) const
{
    // The count of retries left lives in the callback and runs across all its calls, not per
    // frame; each call of Answers starts a new count.
    return [policy = *this, left = retries, cancelled = std::move(cancelled), onRetry = std::move(onRetry)]() mutable {
        if (cancelled && cancelled())
            return TFailureAnswer::Cancel;
        if (policy.answer != TFailureAnswer::Retry)
            return policy.answer;
        // With 3 retries, the first three calls answer Retry and the fourth Cancel.
        if (left <= 0)
            return TFailureAnswer::Cancel;
        --left;
        if (onRetry)
            onRetry();
        return TFailureAnswer::Retry;
    };
}
