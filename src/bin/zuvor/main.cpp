// The program zuvor: everything happens in run().
#include "app/startup.h"

int main() { return zuvor::app::run(); }
