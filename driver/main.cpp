/*
 * Hands the command line to RunOstrevane and exits with its result.
 */
#include "driver/run.h"

int main(int argc, char** argv) { return ostrevane::RunOstrevane(argc, argv); }
