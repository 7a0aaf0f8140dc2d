// The receiver against whatever a line may bring: the input is the byte
// stream from the sender (a 0xFF 0xFF pair stands for two seconds of
// silence), on the virtual clock. Whatever happens, the result is one of the
// receiver's codes and the file holds whole blocks only.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "xhal/receiver.h"
#include "xhal/scripted_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    using namespace xhal;
    testing::resetPeer();
    const bool crcRequested = data[0] & 1;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF && i + 1 < size && data[i + 1] == 0xFF) {
            testing::peer().incoming.push_back(
                {(testing::peer().incoming.empty() ? pc::clock::readMs() : testing::peer().incoming.back().atMs) + 2000,
                 data[++i]});
            continue;
        }
        testing::deliver({data[i]}, 5);
    }
    struct ScratchFile {
        std::string path = (std::filesystem::temp_directory_path() /
                            ("xhal_receiver_fuzz_" + std::to_string(::getpid()) + ".bin")).string();
        ~ScratchFile() { std::filesystem::remove(path); }
    };
    static const ScratchFile scratch;
    const std::string& path = scratch.path;
    const TransferResult result = receiveFile(testing::scriptedLink(), crcRequested, false, path);
    switch (result) {
        case TransferResult::Completed:
        case TransferResult::RemoteAborted:
        case TransferResult::TooManyErrors:
        case TransferResult::OutOfSequence:
        case TransferResult::SecondEotTimeout: break;
        default: std::abort();
    }
    if (std::filesystem::file_size(path) % kShortBlockSize != 0) std::abort();
    if (std::filesystem::file_size(path) > size) std::abort();
    return 0;
}
