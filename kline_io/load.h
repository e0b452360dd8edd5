// The K-line loaders for the tool and the other front ends, in memory: the
// CSV loader (csv_load.h) with its columns (columns.h) and field values
// (field_values.h), the raw loader (raw_load.h), the buffer that holds a
// whole input (input_buffer.h) and their faults (load_error.h). The headers
// in detail/ are the CSV loader's own, not for other front ends.
#ifndef KLINE_IO_LOAD_H_
#define KLINE_IO_LOAD_H_

#include "columns.h"
#include "csv_load.h"
#include "field_values.h"
#include "input_buffer.h"
#include "load_error.h"
#include "raw_load.h"

#endif  // KLINE_IO_LOAD_H_
