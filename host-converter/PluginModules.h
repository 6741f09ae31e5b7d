#pragma once
// The suite's plug-in modules as the host library uses them: one wrapper per family (decoder, encoder, DSP) that
// owns a loaded module, its family's functions and one plug-in instance, and the loader that finds them in the
// suite folder: encoders and DSPs by name, the decoder of a file through the decoder cache of the configuration
// store, and the lists behind the converter's encoder, decoder and DSP names.
//
// The suite folder is the folder of the host library (absolute, with a trailing "/"); plug-ins live in its
// "encoder/", "decoder/" and "DSPs/" folders as NAME.so.
//
// Ownership: a wrapper owns its module load and its instance. It destroys the instance with its family's destroy
// function before it unloads or loads again, so a module never goes while an instance of it lives.
// Threads: a wrapper and a loader are used by one thread at a time; separate objects are independent.

#include "DSPPlugin.h"
#include "DecoderPlugin.h"
#include "EncoderPlugin.h"
#include "PluginAPI.h"

#include <QString>
#include <QStringList>

// Encoders of the suite folder: module paths and the extension each writes, in folder order.
struct TEncoderPluginList {
    QStringList Paths, Extensions;
};
// Decoders: one row per (module, extension) pair, so a module that reads several extensions has several rows.
struct TDecoderPluginList {
    QStringList Paths, Extensions, Descriptions;
};

// Finds, loads and lists the plug-ins of one suite folder. The loader keeps only the message log record and the
// folder; the wrappers it fills belong to the caller. It reports through its results and the trace only: the
// calling operation writes the error line.
class TPluginModules {
public:
    // Log: the record every instance writes to (copied). ModuleFolder: the suite folder, absolute, with "/".
    TPluginModules(const SX_MESSAGE_LOG& Log, QString ModuleFolder);

    // Loads "encoder/<Name>.so" into the wrapper (destroying and unloading what it held) and creates an instance.
    // True when there is an instance. A name that is empty or holds a "/" is refused: it would reach outside the
    // encoder folder.
    bool LoadEncoder(const QString& Name, TEncoderPlugin& Encoder);
    // The same for "DSPs/<Name>.so".
    bool LoadDSP(const QString& Name, TDSPPlugin& DSP);
    // Gives the wrapper a new instance of the decoder for the file's extension: the module it holds already when
    // it was loaded for that extension, else the one the decoder cache names, else the first in the decoder folder
    // (by name) that decodes the extension, which is then cached. True when there is an instance.
    bool FindDecoder(const QString& FilePath, TDecoderPlugin& Decoder);

    // Every encoder that loads, gives an instance and answers its extension.
    TEncoderPluginList ListEncoders();
    // Every extension of every decoder that loads and answers; entries whose extension holds ".IGNORE" are left
    // out.
    TDecoderPluginList ListDecoders();
    // The paths of the DSP modules (not loaded), sorted in code-unit order.
    QStringList ListDSPs();

    // The module path an encoder or DSP name stands for.
    QString EncoderPath(const QString& Name) const;
    QString DSPPath(const QString& Name) const;
    const QString& ModuleFolder() const { return FModuleFolder; }

private:
    // Loads the module for the extension and keeps it with an instance when one of its entries is the extension.
    bool TestDecoder(const QString& Path, const QString& Extension, TDecoderPlugin& Decoder);

    SX_MESSAGE_LOG FLog;
    QString FModuleFolder;
};
