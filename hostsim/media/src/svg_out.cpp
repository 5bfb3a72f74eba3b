#include "hostsim/media/svg.h"
