// The series builder with its storage steps taken literally, for comparison.
#ifndef QODUVORIZODO_BENCH_REFERENCE_FORM_H_
#define QODUVORIZODO_BENCH_REFERENCE_FORM_H_

#include <vector>

#include "qoDUVoriZodo.h"

// REFERENCE FORM, for comparison only: BuildTAData as its steps read. The
// vector is resized to count default bars before the loop, each bar is built
// in a local bar and copy-assigned into its place, and the default bars
// behind the stored ones are trimmed off at the end. Same quote-library
// calls, same bars, same single block of count bars as BuildTAData.
int BuildTADataReferenceForm(std::vector<DUVoriZodo::CTAData>& vecData,
                             CDuzudIvo2* pKey, int nKType, double* pMaxVolume,
                             int bCountEx);

#endif  // QODUVORIZODO_BENCH_REFERENCE_FORM_H_
