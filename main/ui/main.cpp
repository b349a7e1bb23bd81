#include "main/ui/UApplication.h"
#include "main/ui/UProgram.h"
#include "main/UProcessGuard.h"

int main(int argc, char* argv[])
{
    DisableCoreDumps(); // keys typed into the windows must not reach a core file
    TApplication app(argc, argv);
    TProgram program;
    return program.Run();
}
