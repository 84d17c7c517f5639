#pragma once

#include <QString>

namespace kestrel {

class SearchView;
class TComportDriverThread;
class TSThread;

// Whether identification warns about a unit the program was not made for. Once is enough:
// identifying the same unit again after a lost link skips it.
enum class ModelWarning { Show, Skip };

// Names the UPS found on `port` from its reply to "V": sets the generation, sets the poll list
// for it (first and second generation skip register 4), warns about units the program was not
// made for, writes the model field and the status bar. Returns the model text. Link thread.
QString DetectModel(TComportDriverThread &port, TSThread &poller, SearchView &view, int &generation,
                    ModelWarning warning = ModelWarning::Show);

} // namespace kestrel
