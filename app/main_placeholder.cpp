/*
 * Prints one fixed line to standard output and exits with status 0.
 */
#include <cstdio>

int main()
{
    std::puts("Kestrune: the main window is not built yet.");
    return 0;
}
