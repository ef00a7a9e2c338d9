// The run's option name sets: the section tags of "Sections=" and the key
// words of "KeyWords=", each null for no restriction. They are the
// operator's process-wide dictionaries (oper_ZOTOPAMeasure::_Sections and
// _KeyWords, defined with InitOptions), named here for the parts that read
// them without the operator: the report stream carries them to a slave.
//
// Who writes them: InitOptions in the master, before any parse; after it the
// master's dictionaries are only read, from any thread. A slave, which gets
// no InitOptions, fills them from the stream it reads (ReadSlaveStream in
// stream/report_ZOTOPAMeasureStr.h), before its parse.
#pragma once

class ZOTHashDico;

ZOTHashDico*& ZOTOPAMeasure_SectionNames();
ZOTHashDico*& ZOTOPAMeasure_KeyWordNames();
