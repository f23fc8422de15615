/*
 * Hands the command line to RunSimulator and returns its result.
 */
#include "daemon.h"

int main(int argc, char** argv) { return kr::sim::RunSimulator(argc, argv); }
