#include "reliability.h"
TEST(Placeholder, Builds) {}
