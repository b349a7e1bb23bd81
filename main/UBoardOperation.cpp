/*
 * Marks a board operation as running until its scope ends; a scope begun meanwhile has no owner,
 * so its end changes nothing.
 */
#include "main/UBoardOperation.h"

TBoardOperation::TScope::~TScope()
{
    if (FOwner)
        FOwner->Finish();
}

TBoardOperation::TScope TBoardOperation::Begin(TOperationKind kind)
{
    if (IsRunning())
        return TScope(nullptr);
    FKind = kind;
    FState = TOperationState::Running;
    emit stateChanged(FState);
    return TScope(this);
}

void TBoardOperation::Finish()
{
    FState = TOperationState::Done;
    emit stateChanged(FState);
}
