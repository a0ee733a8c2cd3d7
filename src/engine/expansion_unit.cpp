#include "expansion_unit.h"
