#include "main/UBoardOperation.h"

TBoardOperation::TScope::~TScope()
{
    if (FOwner)
        FOwner->Finish(FFailed);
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

void TBoardOperation::Finish(bool failed)
{
    FState = failed ? TOperationState::Failed : TOperationState::Done;
    emit stateChanged(FState);
}
