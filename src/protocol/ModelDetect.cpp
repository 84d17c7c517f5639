#include "protocol/ModelDetect.h"

#include "common/Cp1251.h"
#include "link/ComportDriverThread.h"
#include "protocol/CommandExchange.h"
#include "protocol/ModelTable.h"
#include "protocol/PollLoop.h"
#include "protocol/SearchView.h"

namespace kestrel {

QString DetectModel(TComportDriverThread &port, TSThread &poller, SearchView &view, int &generation,
                    ModelWarning warning)
{
    const QString v = fromCp1251(SendCommand(port, "V"));
    const ModelInfo info = identifyModel(v);
    if (info.generation != 0) {
        generation = info.generation;
        view.setGeneration(generation);
    }
    // The list follows the generation found, also when another unit comes back in place of
    // the one found first; an unrecognised reply leaves it as it was.
    if (info.replacePollList)
        poller.Commands = kPollListGen2;
    else if (info.generation == 3)
        poller.Commands = kPollList;
    if (info.warn && warning == ModelWarning::Show)
        view.showModelWarning();
    QString nameReply;
    if (info.askModelName)
        nameReply = fromCp1251(SendCommand(port, QByteArray(1, '\x01')));
    const QString model = modelText(info, nameReply);
    view.setModelField(model);
    view.setUnitPort(port.portName(), port.devicePath(), v);
    view.setStatusText(reduceFirstDoubleBlank(model) + QStringLiteral(" поколения на ") + port.portName());
    return model;
}

} // namespace kestrel
