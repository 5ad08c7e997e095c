#include "services/services.h"

int main(int argc, char **argv) {
  int r = rc_dispatch(argc, argv);
  return r == -1 ? 255 : r;
}
