#include "main/ui/UApplication.h"
#include "main/ui/UProgram.h"

int main(int argc, char* argv[])
{
    TApplication app(argc, argv);
    TProgram program;
    return program.Run();
}
