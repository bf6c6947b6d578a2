/*
 * Passes the process arguments to pavora::run and exits with its status.
 */
#include "lib.hpp"

int main(int argc, char** argv) {
  return pavora::run(argc, argv);
}
