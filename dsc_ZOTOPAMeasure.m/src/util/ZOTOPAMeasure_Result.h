// The module's result codes and the export marker of its classes.
#pragma once

#define DSC_EXPORT __attribute__((visibility("default")))

// Result codes of the module.
constexpr long ZOT_OK = 0;
constexpr long ZOT_FAIL = static_cast<long>(0x80004005UL);
