// The turn of one parse's cache copy among logs parsed at once, handed to
// RunSlave by whoever orders the parses (the parse ahead): Wait returns once
// the copy may be made; Done lets the next log's copy go. RunSlave calls
// Wait, then Done, around its cache copy.
#pragma once

class ZOTOPAMeasure_CacheTurn {
 public:
  virtual void Wait() = 0;
  virtual void Done() = 0;

 protected:
  ~ZOTOPAMeasure_CacheTurn() = default;
};
