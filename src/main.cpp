#include "run_driver.hpp"

// Command-line arguments are ignored: the file names are fixed.
int main() { return run_index_sort(); }
