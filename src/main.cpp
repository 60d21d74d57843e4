// main.cpp - the zor2dat program.
#include "run_control.h"

int main(int argc, char **argv)
{
    return run_receiver(argc, argv);
}
