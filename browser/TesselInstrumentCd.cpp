// The instrument bridge's loads, merges and auditions of banks on ULV CD-ROMs. User-interface
// thread.
#include "browser/TesselInstrumentUiBridge.h"

bool CTesselInstrumentUiBridge::LoadCdBank(TesselNode*, bool) { return false; }
bool CTesselInstrumentUiBridge::MergeCdObjects(const std::vector<CTesselUiBridge*>&) { return false; }
void CTesselInstrumentUiBridge::AuditionCdObject(TesselNode*, bool) {}
