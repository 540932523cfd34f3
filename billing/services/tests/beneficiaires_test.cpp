#include "banc.h"
