// Section readers and writers that do not exist yet: each is replaced by its section's own
// file as the section is built.
#include "KQLib/V_Proc.h"

void ReadSettingSection(const std::string&) {}
void ReadTestItemsSection(const std::string&) {}
void ReadDeviceSettingSection(const std::string&) {}
void ReadFwSettingSection(const std::string&) {}
void ReadRDTSection(const std::string&) {}
void ReadCheckItemsSection(const std::string&) {}

void WriteSettingSection() {}
void WriteTestItemsSection() {}
void WriteDeviceSettingSection() {}
void WriteFwSettingSection() {}
void WriteRDTSection() {}
void WriteCheckItemsSection() {}
