#include "support/PythonProtobuf.h"

#include "support/BuildPaths.h"
#include "support/ToolRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace kalvren::test {
namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kProtocolDir = SourcePath(QStringLiteral("src/protocol"));

// Reads each record named in the manifest with the generated class of its message name.
const char kReader[] = R"(
import glob, importlib, json, os, sys
sys.path.insert(0, sys.argv[1])
from google.protobuf import json_format
modules = [importlib.import_module(os.path.basename(p)[:-3]) for p in glob.glob(os.path.join(sys.argv[1], '*_pb2.py'))]
results = []
for line in open(os.path.join(sys.argv[2], 'manifest')).read().split():
    name, path = line.split(':')
    cls = next(getattr(m, name) for m in modules if hasattr(m, name))
    message = cls()
    message.ParseFromString(open(os.path.join(sys.argv[2], path), 'rb').read())
    results.append({'json': json.loads(json_format.MessageToJson(message, preserving_proto_field_name=True)),
                    'bytes': message.SerializeToString().hex()})
print(json.dumps(results))
)";

bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

bool PythonProtobufAvailable()
{
    return !QStandardPaths::findExecutable("protoc").isEmpty() && QFile::exists(kPython)
        && RunTool(kPython, { "-c", "import google.protobuf" }).exitCode == 0;
}

std::optional<std::vector<PythonReading>> ReadWithPythonProtobuf(
    const std::vector<const google::protobuf::Message*>& records, std::string& failure)
{
    QTemporaryDir generated(QCoreApplication::applicationDirPath() + "/python-protobuf-XXXXXX");
    QTemporaryDir written(QCoreApplication::applicationDirPath() + "/python-records-XXXXXX");
    if (!generated.isValid() || !written.isValid()) {
        failure = "no folder in the build folder";
        return std::nullopt;
    }
    QStringList arguments { "--python_out=" + generated.path(), "-I", kProtocolDir };
    arguments += QDir(kProtocolDir).entryList({ "*.proto" }, QDir::Files, QDir::Name);
    const ToolRun generate = RunTool(QStandardPaths::findExecutable("protoc"), arguments);
    if (generate.exitCode != 0) {
        failure = "protoc: " + generate.errors.toStdString();
        return std::nullopt;
    }

    QByteArray manifest;
    for (std::size_t index = 0; index < records.size(); ++index) {
        const QString fileName = QString("record%1.bin").arg(index);
        if (!WriteAll(written.filePath(fileName), QByteArray::fromStdString(records[index]->SerializeAsString()))) {
            failure = "cannot write " + fileName.toStdString();
            return std::nullopt;
        }
        manifest += QByteArray::fromStdString(records[index]->GetDescriptor()->name()) + ":" + fileName.toUtf8() + "\n";
    }
    if (!WriteAll(written.filePath("manifest"), manifest)) {
        failure = "cannot write the manifest";
        return std::nullopt;
    }

    const ToolRun read = RunTool(kPython, { "-c", kReader, generated.path(), written.path() });
    if (read.exitCode != 0) {
        failure = "python: " + read.errors.toStdString();
        return std::nullopt;
    }
    std::vector<PythonReading> readings;
    for (const auto& result : nlohmann::json::parse(read.output.toStdString())) {
        readings.push_back({ result.at("json"),
            QByteArray::fromHex(QByteArray::fromStdString(result.at("bytes").get<std::string>())).toStdString() });
    }
    if (readings.size() != records.size()) {
        failure = "python read " + std::to_string(readings.size()) + " records";
        return std::nullopt;
    }
    return readings;
}

} // namespace kalvren::test
