/*
 * Starts the program by handing the command line to shell::run.
 */
#include "shell/run.hpp"

int main(int argc, char** argv) { return vorlane::shell::run(argc, argv); }
