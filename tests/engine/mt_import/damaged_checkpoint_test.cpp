// Damaged and hostile checkpoints: each is refused with a message naming the file and what is
// wrong, and nothing in a pickle is ever run.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "engine/mt_import/marian_import.h"
#include "engine/mt_import/torch_checkpoint.h"

namespace quorvane::mt_import {
namespace {

namespace fs = std::filesystem;

// Holds the same model as model.safetensors, as a zip pytorch_model.bin and as
// pytorch_model_legacy.bin, so a case can damage whichever format it needs. Cases work on copies
// of it.
const fs::path kCheckpoint =
    fs::path(QUORVANE_SOURCE_DIR) / "tests/engine/mt_import/data/marian-tiny";

// Reads bytes as they are, because weight files are edited through this string as well as JSON. A
// file that cannot be opened gives an empty string.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncation matters when the new content is shorter: no tail of the old file remains. The
// temporary stream closes at the end of the statement, so the bytes are in the file before the
// importer opens it.
void writeAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Changes the first occurrence only. When the text is not found, the assertion records a failure
// and leaves the string as it was, so a case whose pattern no longer matches the checkpoint is
// reported and does not go on unnoticed with undamaged input.
void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// The entries of a zip archive, in order.
using Entries = std::vector<std::pair<std::string, std::string>>;

// Names and contents are copied into strings, so they stay valid after the archive is closed. An
// archive that cannot be opened gives an empty list.
Entries readZip(const fs::path& path) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
    Entries out;
    if (!z) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, zip_uint64_t(i), 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        out.emplace_back(st.name, data);
    }
    // Discarding closes the archive without writing anything back.
    zip_discard(z);
    return out;
}

// Builds the archive anew from the list, in list order. The caller's entries must stay alive and
// unchanged until zip_close returns.
void writeZip(const fs::path& path, const Entries& entries) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_TRUE(z);
    for (const auto& [name, data] : entries) {
        // The final 0 leaves ownership of the buffer with the caller. libzip keeps only the
        // pointer and reads the data when the archive is closed.
        zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
        const zip_int64_t index = zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
        ASSERT_GE(index, 0) << name;
        // Stored without compression, as torch.save writes its archives.
        zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    // libzip writes the file here, so a failure to write shows up only in this result.
    ASSERT_EQ(zip_close(z), 0);
}

// A pickle written opcode by opcode, as torch.save writes a state dict (protocol 2).
struct Pickle {
    // The protocol header, opcode 0x80 followed by version 2. Each builder method appends to this
    // string and returns the object, so calls chain in the order the reader will execute them.
    std::string b = "\x80\x02";
    Pickle& op(char c) {
        b += c;
        return *this;
    }
    // A text string: the opcode, a four-byte length, then the bytes. The string \"a\" becomes X 01
    // 00 00 00 61. The length is copied in the host's byte order, which matches pickle's on
    // little-endian machines.
    Pickle& str(const std::string& s) {
        b += 'X';
        const auto n = std::uint32_t(s.size());
        b.append(reinterpret_cast<const char*>(&n), 4);
        b += s;
        return *this;
    }
    // A signed 32-bit integer, always four bytes even for small values.
    Pickle& num(std::int32_t v) {
        b += 'J';
        b.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    // Pushes a reference to module.name, both ended by a newline. Nothing is called until an R
    // opcode follows.
    Pickle& global(const std::string& module, const std::string& name) {
        b += "c" + module + "\n" + name + "\n";
        return *this;
    }
    // Calls OrderedDict with the empty tuple, which leaves an empty dict on the stack.
    Pickle& orderedDict() { return global("collections", "OrderedDict").op(')').op('R'); }
    // _rebuild_tensor_v2(storage(key, elements), offset, size, stride, False, OrderedDict())
    Pickle& tensor(const std::string& key, int elements, int offset, std::vector<int> size,
                   std::vector<int> stride, const char* storage = "FloatStorage") {
        // Pushes the function and opens its argument tuple. The t and R at the end of this method
        // close the tuple and make the call.
        global("torch._utils", "_rebuild_tensor_v2").op('(');
        // The storage reference is a tuple of the word storage, the storage class, the key, the
        // device and the element count. Q then turns the tuple into a persistent id, which the
        // reader has to resolve itself.
        op('(').str("storage").global("torch", storage).str(key).str("cpu").num(elements);
        op('t').op('Q').num(offset);
        // Size and stride are tuples opened by a mark, so any number of dimensions fits. Both
        // count elements, not bytes, and so does the offset.
        op('(');
        for (int s : size) num(s);
        op('t').op('(');
        for (int s : stride) num(s);
        // 0x89 pushes False. It and the empty dict are the last two arguments of the call.
        return op('t').op('\x89').orderedDict().op('t').op('R');
    }
    // A view into b: the object must outlive it and must not be appended to meanwhile.
    std::span<const std::byte> bytes() const {
        return {reinterpret_cast<const std::byte*>(b.data()), b.size()};
    }
};

// The callback must push keys and values in turn. They pile up above the mark, u stores all the
// pairs in the dict at once, and the final dot ends the pickle with the dict as its result.
Pickle stateDict(const std::function<void(Pickle&)>& values) {
    Pickle p;
    p.orderedDict().op('(');
    values(p);
    p.op('u').op('.');
    return p;
}

TEST(TorchPickle, ReadsAPlainStateDict) {
    const Pickle p = stateDict([](Pickle& p) {
        // Three rows of four, stored row by row. The last element is at 2*4 + 3*1 = 11, so the
        // tensor fills its 12-element storage exactly.
        p.str("a").tensor("0", 12, 0, {3, 4}, {4, 1});
        // Offset 8 plus 4 elements ends at 12, the last position the storage allows.
        p.str("b").tensor("0", 12, 8, {4}, {1});  // a view into the same storage
        p.str("c").tensor("1", 2, 0, {1, 2}, {2, 1}, "HalfStorage");
    });
    const auto tensors = readStateDictPickle(p.bytes(), "t.bin");
    // Stops the test on a wrong count, since the lines below index the result.
    ASSERT_EQ(tensors.size(), 3u);
    EXPECT_EQ(tensors[0].name, "a");
    EXPECT_EQ(tensors[0].shape, (std::vector<std::size_t>{3, 4}));
    EXPECT_EQ(tensors[1].offset, 8u);
    EXPECT_EQ(tensors[1].storageKey, "0");
    EXPECT_EQ(tensors[2].type, WeightType::float16);
}

TEST(TorchPickle, RefusesWhatAStateDictNeverHolds) {
    struct Case {
        const char* name;
        std::string pickle;
        const char* message;
    };
    // The file that the touch commands in the first two cases would create if the reader ever ran
    // them. The process id keeps it distinct from that of a concurrent run.
    const std::string marker =
        (fs::temp_directory_path() / ("quorvane-pickle-ran-" + std::to_string(::getpid())))
            .string();
    const std::vector<Case> cases = {
        {"os.system",
         Pickle().global("os", "system").str("touch " + marker).op('\x85').op('R').op('.').b,
         "объект os.system"},
        {"posix.system",
         Pickle().global("posix", "system").str("touch " + marker).op('\x85').op('R').op('.').b,
         "объект posix.system"},
        {"builtins.eval through STACK_GLOBAL",
         Pickle().str("builtins").str("eval").op('\x93').str("1").op('\x85').op('R').op('.').b,
         "объект builtins.eval"},
        {"torch.load itself", Pickle().global("torch", "load").op('.').b, "объект torch.load"},
        {"a call of an allowed global with arguments",
         Pickle().global("collections", "OrderedDict").op('(').num(1).op('t').op('R').op('.').b,
         "недопустимым образом"},
        {"INST opcode", Pickle().op('i').b + "os\nsystem\n.", "недопустимая операция pickle 0x69"},
        {"tensor past its storage", stateDict([](Pickle& p) {
                                        // The shape needs 12 elements and the storage declares
                                        // only 10.
                                        p.str("a").tensor("0", 10, 0, {3, 4}, {4, 1});
                                    }).b,
         "выходит за пределы"},
        {"offset past its storage", stateDict([](Pickle& p) {
                                        // The storage is large enough, but from offset 1 the last
                                        // element would be at 1 + 11 = 12, one past the final
                                        // index 11.
                                        p.str("a").tensor("0", 12, 1, {3, 4}, {4, 1});
                                    }).b,
         "выходит за пределы"},
        {"transposed tensor", stateDict([](Pickle& p) {
                                  // The last element is at 2*1 + 3*3 = 11, inside the storage, so
                                  // the bounds are fine. The refusal has to come from the strides,
                                  // which do not describe row-by-row data.
                                  p.str("a").tensor("0", 12, 0, {3, 4}, {1, 3});
                              }).b,
         "не подряд"},
        {"storage named with a path", stateDict([](Pickle& p) {
                                          // Shape, stride and count are all valid here, so only
                                          // the key can cause the refusal.
                                          p.str("a").tensor("../0", 12, 0, {3, 4}, {4, 1});
                                      }).b,
         "недопустимое имя хранилища"},
        {"a value that is not a tensor", stateDict([](Pickle& p) { p.str("a").num(3); }).b,
         "не тензор"},
        {"a dict made to hold itself",
         [] {
             // Assembled step by step because the memo opcodes are appended by hand. Their index
             // is a zero byte, so the length 2 is given explicitly; otherwise the string would end
             // before it.
             Pickle p;
             p.op('}').b += std::string("q\0", 2);   // BINPUT 0
             p.str("k").b += std::string("h\0", 2);  // BINGET 0: the dict as its own value
             // s stores the value under k in the dict below them, which is the same dict.
             return p.op('s').op('.').b;
         }(),
         "уже вложенный"},
        {"memo key never stored", Pickle().op('h').b + "\x07.", "несуществующий объект"},
        {"deep nesting", Pickle().num(1).b + std::string(40, '\x85') + ".",
         "слишком глубокая вложенность"},
        {"pickle cut short", stateDict([](Pickle& p) { p.str("a"); }).b.substr(0, 20),
         "pickle обрывается"},
        {"string longer than the file", Pickle().b + "X\xff\xff\xff\x7f" + "abc", "длиннее файла"},
        {"left-over stack", Pickle().num(1).num(2).op('.').b, "лишними объектами"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The length is passed explicitly because the pickles contain zero bytes.
        const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(c.pickle.data()),
                                               c.pickle.size());
        try {
            // Only ImportError counts as a refusal. Any other exception leaves the loop and fails
            // the test.
            readStateDictPickle(bytes, "pytorch_model.bin");
            ADD_FAILURE() << "accepted";
        } catch (const ImportError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
            // Searching backwards from position 0 can match only at the start, so the message has
            // to open with the file name given to the reader.
            EXPECT_EQ(what.rfind("pytorch_model.bin: ", 0), 0u) << what;
        }
    }
    // Checked after every case has run.
    EXPECT_FALSE(fs::exists(marker));
}

class DamagedCheckpoint : public ::testing::Test {
  protected:
    // Each test gets an empty directory of its own, named by process id so that concurrent runs do
    // not meet.
    void SetUp() override {
        root_ = fs::path(QUORVANE_BINARY_DIR) / "test-data" / "mt_import" /
                ("damaged-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // A copy of the good checkpoint with one change; returns the error of importing it.
    std::string importDamaged(const std::function<void(const fs::path&)>& damage,
                              WeightsFile weights = WeightsFile::automatic) {
        // The counter is raised first and used again for the pack, so copy and pack share a number
        // and no case sees files from another.
        const fs::path copy = root_ / ("in-" + std::to_string(++count_));
        fs::create_directories(copy);
        for (const auto& e : fs::directory_iterator(kCheckpoint))
            fs::copy_file(e.path(), copy / e.path().filename());
        // The damage is done after the whole checkpoint is copied and before the import, so a
        // callback may edit, remove or replace any file in the copy.
        damage(copy);
        const fs::path pack = root_ / ("pack-" + std::to_string(count_));
        try {
            importMarian(copy.string(), pack.string(),
                         {.weights = weights, .fromCode = "en", .toCode = "ru", .repository = "x"});
        } catch (const ImportError& e) {
            // A refused import must leave no pack directory behind, whichever stage it failed at.
            EXPECT_FALSE(fs::exists(pack)) << "a failed import left " << pack;
            return e.what();
        }
        // Contains none of the expected messages, so damage that goes unnoticed fails the search
        // in the caller.
        return "(imported)";
    }

    fs::path root_;
    int count_ = 0;
};

// If the pattern is missing, replaceOnce records the failure and the file is written back
// unchanged.
void editText(const fs::path& path, const std::string& from, const std::string& to) {
    std::string text = readAll(path);
    replaceOnce(text, from, to);
    writeAll(path, text);
}

TEST_F(DamagedCheckpoint, EachDamageIsNamed) {
    using Damage = std::function<void(const fs::path&)>;
    struct Case {
        const char* name;
        Damage damage;
        WeightsFile weights;
        const char* message;
    };
    const auto config = [](std::string from, std::string to) -> Damage {
        // Captures by value: the strings are parameters of the outer lambda, and the damage runs
        // long after that has returned.
        return [=](const fs::path& d) { editText(d / "config.json", from, to); };
    };
    const auto st = WeightsFile::safetensors, pt = WeightsFile::pytorch;
    // The archive is unpacked, edited and packed again, so it remains a well-formed zip and the
    // edit is its only damage.
    const auto zipEdit = [](std::function<void(Entries&)> edit) -> Damage {
        return [=](const fs::path& d) {
            Entries entries = readZip(d / "pytorch_model.bin");
            edit(entries);
            writeZip(d / "pytorch_model.bin", entries);
        };
    };
    // Looks entries up by the end of their name, so the archive's folder name need not be known.
    // Returns a reference, through which the caller edits the entry in place; a missing entry
    // throws.
    const auto entry = [](Entries& e, const std::string& suffix) -> std::string& {
        for (auto& [name, data] : e)
            if (name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                return data;
        throw std::runtime_error("no entry " + suffix);
    };
    const std::vector<Case> cases = {
        {"no config", [](const fs::path& d) { fs::remove(d / "config.json"); }, st,
         "config.json: файл отсутствует"},
        {"config not JSON",
         [](const fs::path& d) { writeAll(d / "config.json", "{\"d_model\": "); }, st,
         "config.json: испорченный JSON"},
        {"not Marian", config("\"model_type\": \"marian\"", "\"model_type\": \"bart\""), st,
         "config.json: не модель Marian"},
        {"width not divisible by heads", config("\"d_model\": 32", "\"d_model\": 30"), st,
         "d_model должен быть чётным"},
        {"absurd vocabulary", config("\"vocab_size\": 288", "\"vocab_size\": 4000000000"), st,
         "vocab_size должен быть целым"},
        {"fractional layers", config("\"encoder_layers\": 2", "\"encoder_layers\": 2.5"), st,
         "encoder_layers должен быть целым"},
        {"pad not last", config("\"pad_token_id\": 287", "\"pad_token_id\": 5"), st,
         "pad_token_id должен быть последним"},
        {"unknown activation", config("\"swish\"", "\"mish\""), st,
         "неизвестная функция активации «mish»"},
        {"separate vocabularies",
         config("\"share_encoder_decoder_embeddings\": true",
                "\"share_encoder_decoder_embeddings\": false"),
         st, "раздельные словари"},
        {"duplicate vocabulary id",
         [](const fs::path& d) { editText(d / "vocab.json", "\"<unk>\": 1", "\"<unk>\": 0"); }, st,
         "vocab.json: номер 0 встречается дважды"},
        {"vocabulary id out of range",
         [](const fs::path& d) { editText(d / "vocab.json", "\"<unk>\": 1", "\"<unk>\": 999"); },
         st, "vocab.json: номер элемента «<unk>» вне словаря"},
        {"vocabulary without pad",
         [](const fs::path& d) { editText(d / "vocab.json", "\"<pad>\"", "\"<pud>\""); }, st,
         "vocab.json: последний элемент должен быть <pad>"},
        {"source tokenizer garbage",
         [](const fs::path& d) { writeAll(d / "source.spm", "not a model"); }, st,
         "source.spm: не модель SentencePiece"},
        {"no target tokenizer", [](const fs::path& d) { fs::remove(d / "target.spm"); }, st,
         "target.spm: файл отсутствует"},
        {"FFN wider than the weights",
         [](const fs::path& d) {
             // The weights keep 64 rows while the config now asks for 128. The expected message
             // gives both shapes.
             editText(d / "config.json", "\"encoder_ffn_dim\": 64", "\"encoder_ffn_dim\": 128");
             editText(d / "config.json", "\"decoder_ffn_dim\": 64", "\"decoder_ffn_dim\": 128");
         },
         st,
         "model.safetensors: у тензора model.encoder.layers.0.fc1.weight размер [64×32], а "
         "модели нужен [128×32]"},
        {"more layers than the weights", config("\"decoder_layers\": 2", "\"decoder_layers\": 3"),
         st, "model.safetensors: нет тензора model.decoder.layers.2.self_attn.q_proj.weight"},
        {"missing tensor",
         [](const fs::path& d) {
             // The new name is as long as the old one, so the header length and the data offsets
             // remain right and only this tensor's name is wrong.
             editText(d / "model.safetensors", "model.encoder.layers.1.fc2.bias",
                      "model.encoder.layers.1.fc2.biaz");
         },
         st, "model.safetensors: нет тензора model.encoder.layers.1.fc2.bias"},
        {"safetensors cut short",
         [](const fs::path& d) { fs::resize_file(d / "model.safetensors", 5000); }, st,
         "model.safetensors: файл повреждён"},
        {"NaN weights",
         [](const fs::path& d) {
             std::string bytes = readAll(d / "model.safetensors");
             // Tensor data sits at the end of a safetensors file, so the header stays intact. Bits
             // that are all ones are a NaN in float32 and float16 alike.
             std::memset(bytes.data() + bytes.size() - 64, 0xff, 64);
             writeAll(d / "model.safetensors", bytes);
         },
         st, "не числа"},
        {"no weights at all",
         [](const fs::path& d) {
             // Both files have to go. The legacy file stays in the copy, but under a name the
             // importer is not expected to take for weights.
             fs::remove(d / "model.safetensors");
             fs::remove(d / "pytorch_model.bin");
         },
         WeightsFile::automatic, "pytorch_model.bin: файл весов отсутствует"},
        {"pickle not a zip",
         [](const fs::path& d) { writeAll(d / "pytorch_model.bin", "hello world"); }, pt,
         "pytorch_model.bin: не архив PyTorch"},
        {"legacy format, wrong magic",
         [](const fs::path& d) { writeAll(d / "pytorch_model.bin", "\x80\x02\x8a\x0alZ"); }, pt,
         "pytorch_model.bin: не файл весов PyTorch"},
        {"legacy format cut in the storages",
         [](const fs::path& d) {
             // The copy already holds a zip under this name, so overwriting must be allowed
             // explicitly.
             fs::copy_file(d / "pytorch_model_legacy.bin", d / "pytorch_model.bin",
                           fs::copy_options::overwrite_existing);
             // The last storage is 32 elements of 4 bytes, 128 bytes in all. Removing 100 leaves
             // 28, so the file ends inside that storage's data and its count is still present.
             fs::resize_file(d / "pytorch_model.bin", fs::file_size(d / "pytorch_model.bin") - 100);
         },
         pt, "pytorch_model.bin: файл обрывается"},
        {"legacy format, a storage's count changed",
         [](const fs::path& d) {
             std::string bytes = readAll(d / "pytorch_model_legacy.bin");
             // The last storage's element count: 8 bytes before its data, at the end.
             std::uint64_t count = 0;
             // The data takes the last 4 * 32 = 128 bytes and the count the 8 before them, so it
             // starts 136 bytes from the end.
             std::memcpy(&count, bytes.data() + bytes.size() - 4 * 32 - 8, 8);
             // Confirms that the position really holds the count before it is overwritten.
             EXPECT_EQ(count, 32u);
             // The pickle still describes 32 elements, so the two counts disagree.
             count = 31;
             std::memcpy(bytes.data() + bytes.size() - 4 * 32 - 8, &count, 8);
             // Written under the name the importer reads, replacing the zip.
             writeAll(d / "pytorch_model.bin", bytes);
         },
         pt, "не совпадает с описанием в pickle"},
        {"legacy format, hostile state dict",
         [](const fs::path& d) {
             std::string bytes = readAll(d / "pytorch_model_legacy.bin");
             // Only the first reference to OrderedDict is replaced, and the import has to stop
             // there with the new name in its message.
             replaceOnce(bytes, "collections\nOrderedDict\n",
                         "subprocess\nPopen\n\n\n\n\n\n\n\n\n");
             writeAll(d / "pytorch_model.bin", bytes);
         },
         pt, "объект subprocess.Popen"},
        {"zip without data.pkl", zipEdit([&](Entries& e) {
             for (auto& [name, data] : e)
                 if (name.ends_with("data.pkl")) name.replace(name.size() - 3, 3, "pkx");
         }),
         pt, "нет data.pkl"},
        {"zip with two folders", zipEdit([](Entries& e) { e.emplace_back("other/x", "1"); }), pt,
         "больше одной папки"},
        {"storage cut short", zipEdit([&](Entries& e) { entry(e, "/data/1").resize(100); }), pt,
         "размер хранилища 1 не совпадает"},
        {"storage missing", zipEdit([&](Entries& e) {
             for (auto it = e.begin(); it != e.end(); ++it)
                 if (it->first.ends_with("/data/3")) {
                     // Erasing invalidates the iterator, so the loop has to end right away.
                     e.erase(it);
                     break;
                 }
         }),
         pt, "нет хранилища 3"},
        {"hostile pickle", zipEdit([&](Entries& e) {
             // The archive around it stays valid, so this shows that importMarian applies the
             // pickle reader's refusal to a whole checkpoint too.
             entry(e, "data.pkl") =
                 Pickle().global("os", "system").str("true").op('\x85').op('R').op('.').b;
         }),
         pt, "pytorch_model.bin: pickle требует объект os.system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a fresh copy, and the trace above names the case in any failure,
        // including one raised inside importDamaged.
        const std::string error = importDamaged(c.damage, c.weights);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // The same copy undamaged imports (each case fails for its own damage).
    EXPECT_EQ(importDamaged([](const fs::path&) {}, pt), "(imported)");
    // Tried with both formats, because the cases above damage one or the other.
    EXPECT_EQ(importDamaged([](const fs::path&) {}, st), "(imported)");
}

}  // namespace
}  // namespace quorvane::mt_import
