// cardprobe: the card test console.
#include "frame.h"

int main() { return cp::Main(); }
