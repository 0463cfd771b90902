// Entry point: hands control to the command tree.
#include "cmd/root.h"

int main(int argc, char** argv) { return cmd::RunProgram(argc, argv); }
