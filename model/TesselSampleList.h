#pragma once
// The bank's sample list is declared with the sample model.
#include "model/TesselSample.h"
