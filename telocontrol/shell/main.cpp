/*
 * Program entry: passes argc and argv unchanged to teloControlMain.
 */
#include "shell/QtStartup.h"

int main(int argc, char* argv[])
{
    return teloControlMain(argc, argv);
}
