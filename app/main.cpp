#include "quib_messenger.h"

int main(int argc, char **argv)
{
    return tolvan::host::run(argc, argv);
}
