#include "hostsim/media/video.h"
