/*
 * Creates the application object before the program, then runs the latter.
 */
#include "main/UApplication.h"
#include "main/UProgram.h"

int main(int argc, char* argv[])
{
    TApplication app(argc, argv);
    TProgram program;
    return program.Run();
}
