/*
 * Turns a PyTorch weights file, given as a path or as bytes, into a Checkpoint of named tensors.
 * readTorchCheckpoint picks the zip format or readLegacy by the first bytes. Both run the state
 * dict through Unpickler, a small stack machine that builds Value objects and accepts a fixed list
 * of callables, and both get back PickledTensor descriptions. Storage bytes are copied into a
 * Storages object once their size matches the description, and assemble then cuts them into
 * per-tensor views that rely on that object staying alive. Integer and boolean buffers are
 * validated but left out of the result.
 */
#include "engine/mt_import/torch_checkpoint.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "engine/nn/mapped_file.h"

namespace quorvane::mt_import {

namespace {

// ---------------------------------------------------------------------------------------------
// The pickle interpreter.

// The only callables a state dict may name.
enum class Global {
    orderedDict,
    rebuildTensor,
    floatStorage,
    halfStorage,
    bfloat16Storage,
    longStorage,
    intStorage,
    boolStorage
};

// Width of one element as stored. The default serves boolStorage at one byte; the two non-storage
// globals would also land there, but persistentLoad lets only storage types become a storage.
std::size_t storageItemBytes(Global type) {
    switch (type) {
        case Global::floatStorage:
        case Global::intStorage:
            return 4;
        case Global::halfStorage:
        case Global::bfloat16Storage:
            return 2;
        case Global::longStorage:
            return 8;
        default:
            return 1;
    }
}

// Declared ahead because a Value holds Refs to other Values. Sharing matters: the stack, the memo
// and a container may all point at the same object, so a dictionary filled after it was memoized
// is seen filled everywhere.
struct Value;
using Ref = std::shared_ptr<Value>;

// One object of the pickle, tagged by kind; only the fields belonging to that kind mean anything,
// the rest keep their defaults. Code must therefore test kind before reading a field.
struct Value {
    enum class Kind { none, boolean, integer, string, tuple, list, dict, global, storage, tensor };
    Kind kind = Kind::none;
    // Also carries a boolean, as 0 or 1.
    std::int64_t integer = 0;
    // The characters of a string or, for a storage, its key.
    std::string text;
    std::vector<Ref> items;                    // tuple, list
    std::vector<std::pair<Ref, Ref>> entries;  // dict, in insertion order
    Global global = Global::orderedDict;       // global; storage: its type
    std::uint64_t elements = 0;                // storage
    std::size_t tensor = 0;                    // tensor: index into the result
    // A scalar or an empty container is 0, a container of scalars is 1, and so on upwards. It is
    // kept up to date as items go in, so no walk over the tree is needed to enforce kMaxDepth.
    int depth = 0;                             // nesting, bounded
    // A dictionary that has been put inside another object takes no more items: nothing can
    // then be made to contain itself.
    bool frozen = false;
};

// Releasing nested Refs recurses once per level, so a small depth limit also keeps destruction
// from using much call stack.
constexpr int kMaxDepth = 12;
constexpr std::size_t kMaxStack = 1u << 20;
constexpr std::size_t kMaxMemo = 1u << 22;
// Applies to storage sizes, to each dimension and stride, and to a tensor's element count. At the
// widest item, 8 bytes, 2^40 elements make 2^43 bytes, so a byte count computed in 64 bits cannot
// wrap.
constexpr std::uint64_t kMaxElements = 1ull << 40;

// Runs pickle opcodes over a byte span: execute() handles one opcode, working on stack_, marks_
// and memo_, while rebuildTensor() collects tensor descriptions in tensors_. An instance is meant
// for one pickle, since value() leaves its result on the stack. The span and the file name are not
// copied and must outlive the object.
class Unpickler {
  public:
    Unpickler(std::span<const std::byte> data, const std::string& file, std::size_t start = 0)
        : data_(data), file_(file), pos_(start) {}

    // Runs one pickle up to its STOP; position() is then just past it.
    Ref value() {
        // Ends only at STOP or by an exception; running out of data is caught inside byte().
        while (true) {
            const std::uint8_t op = byte();
            if (op == '.') break;
            execute(op);
        }
        // A well-formed pickle leaves exactly its result. An open mark or a second object means
        // the opcodes did not balance.
        if (stack_.size() != 1 || !marks_.empty())
            fail("pickle завершается с лишними объектами на стеке");
        return stack_.back();
    }
    std::size_t position() const { return pos_; }

    // Runs the pickle and lists its tensors in dictionary order. Every key must be a string and
    // every value a tensor, so a checkpoint that wraps its state dict in a further dictionary is
    // refused.
    std::vector<PickledTensor> stateDict() {
        // The returned Ref is a temporary, but stack_ still owns the object, so this reference
        // stays valid for the rest of the method.
        const Value& top = *value();
        if (top.kind != Value::Kind::dict) fail("в pickle не словарь тензоров");
        std::vector<PickledTensor> out;
        for (const auto& [key, value] : top.entries) {
            if (key->kind != Value::Kind::string) fail("ключ словаря тензоров — не строка");
            if (value->kind != Value::Kind::tensor)
                fail("значение «" + key->text + "» — не тензор");
            // A copy rather than a move, because two keys may share one tensor object, as tied
            // weights do; each then gets its own entry under its own name with the same storage.
            PickledTensor t = tensors_[value->tensor];
            t.name = key->text;
            out.push_back(std::move(t));
        }
        return out;
    }

  private:
    // The position reported is just past the bytes consumed so far. It counts from the start of
    // data_, which for the legacy format is the start of the whole file.
    [[noreturn]] void fail(const std::string& why) const {
        throw ImportError(file_ + ": " + why + " (байт " + std::to_string(pos_) + ")");
    }

    std::uint8_t byte() {
        if (pos_ >= data_.size()) fail("pickle обрывается");
        return std::to_integer<std::uint8_t>(data_[pos_++]);
    }
    // Reads n bytes, least significant first, and callers keep n at 8 or below so the shift stays
    // inside 64 bits. Bytes 34 12 give 0x1234; n of 0 gives 0.
    std::uint64_t little(std::size_t n) {
        if (data_.size() - pos_ < n) fail("pickle обрывается");
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v |= std::uint64_t(std::to_integer<std::uint8_t>(data_[pos_ + i])) << (8 * i);
        pos_ += n;
        return v;
    }
    std::string bytes(std::uint64_t n) {
        // Compared in 64 bits before any narrowing or allocation, so a huge declared length fails
        // here instead of asking for memory.
        if (n > data_.size() - pos_) fail("строка в pickle длиннее файла");
        std::string s(reinterpret_cast<const char*>(data_.data() + pos_), std::size_t(n));
        pos_ += std::size_t(n);
        return s;
    }
    // Reads a newline-terminated name for the 'c' opcode and drops the newline. The length is
    // tested before each character is added, so 257 characters still pass and a 258th fails.
    std::string line() {
        std::string s;
        while (true) {
            const std::uint8_t c = byte();
            if (c == '\n') return s;
            if (s.size() > 256) fail("слишком длинное имя в pickle");
            s += char(c);
        }
    }

    void push(Ref v) {
        if (stack_.size() >= kMaxStack) fail("слишком глубокий стек pickle");
        stack_.push_back(std::move(v));
    }
    // Objects below the latest mark are out of reach until popToMark() removes that mark. This
    // keeps every mark at or below the stack's size, which popToMark() relies on when it forms its
    // iterators.
    Ref pop() {
        const std::size_t floor = marks_.empty() ? 0 : marks_.back();
        if (stack_.size() <= floor) fail("pickle берёт со стека больше, чем положил");
        Ref v = std::move(stack_.back());
        stack_.pop_back();
        return v;
    }
    // Obeys the same floor as pop(). The reference points into stack_, so it must not be kept
    // across a push or a pop.
    Ref& top() {
        const std::size_t floor = marks_.empty() ? 0 : marks_.back();
        if (stack_.size() <= floor) fail("pickle обращается к пустому стеку");
        return stack_.back();
    }
    // Takes everything above the latest mark, in the order it was pushed, and removes the mark
    // too. With marks at 2 and 5 and eight objects on the stack, it returns objects 5 to 7 and
    // leaves five.
    std::vector<Ref> popToMark() {
        if (marks_.empty()) fail("в pickle нет метки MARK");
        const std::size_t mark = marks_.back();
        marks_.pop_back();
        std::vector<Ref> items(std::make_move_iterator(stack_.begin() + std::ptrdiff_t(mark)),
                               std::make_move_iterator(stack_.end()));
        // The elements above the mark are already moved from; this only drops the empty Refs.
        stack_.resize(mark);
        return items;
    }

    static Ref make(Value::Kind kind) {
        auto v = std::make_shared<Value>();
        v->kind = kind;
        return v;
    }
    Ref integer(std::int64_t n) {
        Ref v = make(Value::Kind::integer);
        v->integer = n;
        return v;
    }
    // Builds the tuple and freezes its members, since their depth is counted here once and a later
    // addition to a member would not reach this tuple's depth.
    Ref tuple(std::vector<Ref> items) {
        Ref v = make(Value::Kind::tuple);
        for (const Ref& i : items) {
            v->depth = std::max(v->depth, i->depth + 1);
            i->frozen = true;
        }
        if (v->depth > kMaxDepth) fail("слишком глубокая вложенность в pickle");
        v->items = std::move(items);
        return v;
    }
    // Files the top object under key without popping it. Rewriting an existing key is allowed even
    // at the limit because the table does not grow.
    void memoize(std::uint64_t key) {
        if (memo_.size() >= kMaxMemo && !memo_.count(key)) fail("слишком много объектов в pickle");
        memo_[key] = top();
    }
    // Hands back the same shared object, not a copy, so changes made through it show wherever else
    // it is held.
    Ref recall(std::uint64_t key) {
        auto it = memo_.find(key);
        if (it == memo_.end()) fail("pickle ссылается на несуществующий объект");
        return it->second;
    }

    // Maps a module and name to one of the known tags. The result is only a marker for REDUCE and
    // persistentLoad to test; no Python code is looked up or run, and a name not in the table
    // rejects the whole file.
    Ref global(const std::string& module, const std::string& name) {
        static const std::pair<const char*, Global> allowed[] = {
            {"collections.OrderedDict", Global::orderedDict},
            {"torch._utils._rebuild_tensor_v2", Global::rebuildTensor},
            {"torch.FloatStorage", Global::floatStorage},
            {"torch.HalfStorage", Global::halfStorage},
            {"torch.BFloat16Storage", Global::bfloat16Storage},
            // Integer buffers some models keep: read as data, left out of the weights.
            {"torch.LongStorage", Global::longStorage},
            {"torch.IntStorage", Global::intStorage},
            {"torch.BoolStorage", Global::boolStorage},
        };
        const std::string full = module + "." + name;
        for (const auto& [known, kind] : allowed)
            if (full == known) {
                Ref v = make(Value::Kind::global);
                v->global = kind;
                return v;
            }
        fail("pickle требует объект " + full +
             ", которого не бывает в файле весов; файл отвергнут, ничего не выполнено");
    }

    static bool isStorageType(const Value& v) {
        return v.kind == Value::Kind::global && v.global != Global::orderedDict &&
               v.global != Global::rebuildTensor;
    }

    // ('storage', <storage type>, key, location, elements), and in the older format a sixth
    // field, None (views of a storage are not supported).
    Ref persistentLoad(const Ref& pid) {
        // Safe to bind before the kind test: items is simply empty for a non-container, and the
        // size test below then stops any indexing.
        const auto& f = pid->items;
        if (pid->kind != Value::Kind::tuple || f.size() < 5 || f.size() > 6 ||
            (f.size() == 6 && f[5]->kind != Value::Kind::none) ||
            f[0]->kind != Value::Kind::string || f[0]->text != "storage" || !isStorageType(*f[1]) ||
            f[2]->kind != Value::Kind::string || f[3]->kind != Value::Kind::string ||
            f[4]->kind != Value::Kind::integer)
            fail("неизвестная запись хранилища в pickle");
        // The key later forms the archive entry name "data/" plus key, so only ASCII letters,
        // digits and underscores get through, which rules out slashes and dots.
        const std::string& key = f[2]->text;
        if (key.empty() || key.size() > 64 || !std::all_of(key.begin(), key.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '_';
            }))
            fail("недопустимое имя хранилища в pickle");
        // Counted in elements, not bytes. The sign is tested first because the cast would turn a
        // negative number into a huge one.
        if (f[4]->integer < 0 || std::uint64_t(f[4]->integer) > kMaxElements)
            fail("недопустимый размер хранилища в pickle");
        // Only a description is made here; the bytes are fetched after the whole pickle has been
        // read. The location string was checked for its type and is otherwise ignored.
        Ref v = make(Value::Kind::storage);
        v->global = f[1]->global;
        v->text = key;
        v->elements = std::uint64_t(f[4]->integer);
        return v;
    }

    // The test for hooks and metadata: an empty dictionary or None carries nothing that ignoring
    // it would lose.
    static bool isEmptyMapping(const Value& v) {
        return (v.kind == Value::Kind::dict && v.entries.empty()) || v.kind == Value::Kind::none;
    }

    // Reads a shape or a stride tuple of at most eight dimensions, each from 0 to kMaxElements. A
    // scalar tensor has an empty tuple and yields an empty vector. The what argument only names
    // the culprit in the message.
    std::vector<std::uint64_t> integers(const Value& v, const char* what) {
        if (v.kind != Value::Kind::tuple || v.items.size() > 8)
            fail(std::string("недопустимый ") + what + " тензора в pickle");
        std::vector<std::uint64_t> out;
        for (const Ref& i : v.items) {
            if (i->kind != Value::Kind::integer || i->integer < 0 ||
                std::uint64_t(i->integer) > kMaxElements)
                fail(std::string("недопустимый ") + what + " тензора в pickle");
            out.push_back(std::uint64_t(i->integer));
        }
        return out;
    }

    // _rebuild_tensor_v2(storage, offset, size, stride, requires_grad, hooks[, metadata])
    Ref rebuildTensor(const Value& args) {
        // REDUCE has already made sure args is a tuple; the count is settled before any index is
        // used.
        const auto& a = args.items;
        if (a.size() != 6 && a.size() != 7) fail("неожиданные аргументы тензора в pickle");
        if (a[0]->kind != Value::Kind::storage || a[1]->kind != Value::Kind::integer ||
            a[4]->kind != Value::Kind::boolean || !isEmptyMapping(*a[5]) ||
            (a.size() == 7 && !isEmptyMapping(*a[6])))
            fail("неожиданные аргументы тензора в pickle");
        if (a[1]->integer < 0) fail("отрицательное смещение тензора в pickle");
        PickledTensor t;
        const Value& storage = *a[0];
        // Assumed a weight until the storage type says otherwise. Integer buffers still go through
        // every check below, and both readers use the flag to leave them out.
        t.weight = true;
        switch (storage.global) {
            case Global::floatStorage:
                t.type = WeightType::float32;
                break;
            case Global::halfStorage:
                t.type = WeightType::float16;
                break;
            case Global::bfloat16Storage:
                t.type = WeightType::bfloat16;
                break;
            default:
                t.weight = false;
                break;  // an integer buffer, not a weight
        }
        t.storageKey = storage.text;
        t.storageItemBytes = storageItemBytes(storage.global);
        t.storageElements = storage.elements;
        t.offset = std::uint64_t(a[1]->integer);
        const auto shape = integers(*a[2], "размер");
        t.stride = integers(*a[3], "шаг");
        if (shape.size() != t.stride.size()) fail("размер и шаг тензора не согласованы");
        std::uint64_t elements = 1;
        for (std::uint64_t d : shape) {
            // Dividing before multiplying keeps the product within kMaxElements without overflow.
            // A zero dimension skips the division and makes the count 0, which stays 0 from then
            // on.
            if (d != 0 && elements > kMaxElements / d) fail("тензор в pickle слишком велик");
            elements *= d;
            t.shape.push_back(std::size_t(d));
        }
        // Only dense row-major tensors inside their storage: what a saved state dict holds.
        std::uint64_t expected = 1;
        // Walks from the last dimension, whose stride must be 1, multiplying up as it goes. Shape
        // 2, 3, 4 expects strides 12, 4, 1. A dimension of size 1 may carry any stride because no
        // step is ever taken along it.
        for (std::size_t i = shape.size(); i-- > 0;) {
            if (shape[i] > 1 && t.stride[i] != expected) fail("тензор в pickle хранится не подряд");
            expected *= shape[i];
        }
        // Offset and count are both in elements. Written as a subtraction so it cannot wrap: with
        // 100 elements and offset 10, 90 fit and 91 fail. An empty tensor touches no bytes, so its
        // offset does not matter.
        if (elements > 0 &&
            (t.offset > t.storageElements || elements > t.storageElements - t.offset))
            fail("тензор выходит за пределы своего хранилища");
        Ref v = make(Value::Kind::tensor);
        // The stack object holds only an index; the description waits in tensors_ without a name
        // until stateDict() learns it from the dictionary key.
        v->tensor = tensors_.size();
        tensors_.push_back(std::move(t));
        return v;
    }

    void append(Value& list, std::vector<Ref> items) {
        if (list.kind != Value::Kind::list) fail("pickle добавляет элементы не в список");
        if (list.frozen) fail("pickle меняет список, уже вложенный в другой объект");
        for (const Ref& i : items) {
            i->frozen = true;
            // An item of depth 3 lifts the list to at least 4; a shallower item leaves the depth
            // as it was.
            list.depth = std::max(list.depth, i->depth + 1);
        }
        if (list.depth > kMaxDepth) fail("слишком глубокая вложенность в pickle");
        list.items.insert(list.items.end(), items.begin(), items.end());
    }

    // Serves both 's' and 'u', with items laid out as key, value, key, value.
    void setItems(Value& dict, std::vector<Ref> items) {
        if (dict.kind != Value::Kind::dict) fail("pickle добавляет элементы не в словарь");
        if (items.size() % 2 != 0) fail("нечётное число элементов словаря в pickle");
        // Freezing comes before the test on dict itself, so a dictionary offered as its own value
        // is refused by the next line.
        for (const Ref& i : items) i->frozen = true;
        if (dict.frozen) fail("pickle меняет словарь, уже вложенный в другой объект");
        for (std::size_t i = 0; i < items.size(); i += 2) {
            const Ref& key = items[i];
            const Ref& value = items[i + 1];
            if (key->kind != Value::Kind::string && key->kind != Value::Kind::integer)
                fail("ключ словаря в pickle — не строка");
            dict.depth = std::max(dict.depth, value->depth + 1);
            if (dict.depth > kMaxDepth) fail("слишком глубокая вложенность в pickle");
            // A repeated key replaces the earlier value and keeps its place in the order, as in
            // Python. The kind is compared as well, so the integer 1 and the string "1" are
            // different keys.
            auto same = std::find_if(dict.entries.begin(), dict.entries.end(), [&](const auto& e) {
                return e.first->kind == key->kind && e.first->text == key->text &&
                       e.first->integer == key->integer;
            });
            if (same != dict.entries.end())
                same->second = value;
            else
                dict.entries.emplace_back(key, value);
        }
    }

    // Carries out one opcode whose byte has already been consumed, reading any operands from the
    // data that follows. Only opcodes listed here are understood; the default branch refuses the
    // rest, so supporting a new one means adding a case.
    void execute(std::uint8_t op) {
        switch (op) {
            case 0x80:  // PROTO
                if (byte() > 5) fail("неизвестная версия pickle");
                return;
            case 0x95:  // FRAME
                // The frame length is only a buffering hint for stream readers. It is consumed to
                // stay in step and otherwise unused.
                little(8);
                return;
            case '}':
                push(make(Value::Kind::dict));
                return;
            case ']':
                push(make(Value::Kind::list));
                return;
            case 'a': {
                // Popped in its own statement because top() must see the list underneath, and C++
                // does not fix the order in which call arguments are evaluated.
                Ref item = pop();
                append(*top(), {item});
                return;
            }
            case 'e': {
                // This must come first: it removes the mark, and until then top() cannot reach the
                // list, which lies below it.
                std::vector<Ref> items = popToMark();
                append(*top(), std::move(items));
                return;
            }
            case ')':
                push(tuple({}));
                return;
            case '(':
                // Stores the stack height instead of pushing a marker object, so a mark can never
                // be mistaken for a value.
                marks_.push_back(stack_.size());
                return;
            case 't':
                push(tuple(popToMark()));
                return;
            case 0x85: {
                Ref a = pop();
                push(tuple({a}));
                return;
            }
            case 0x86: {
                // Operands come off in reverse, so the last one popped is the tuple's first
                // element.
                Ref b = pop();
                Ref a = pop();
                push(tuple({a, b}));
                return;
            }
            case 0x87: {
                Ref c = pop();
                Ref b = pop();
                Ref a = pop();
                push(tuple({a, b, c}));
                return;
            }
            case 'J':
                // The cast through int32 restores the sign: FF FF FF FF becomes -1. The one- and
                // two-byte forms below are unsigned.
                push(integer(std::int32_t(std::uint32_t(little(4)))));
                return;
            case 'K':
                push(integer(little(1)));
                return;
            case 'M':
                push(integer(little(2)));
                return;
            case 0x8a: {  // LONG1
                const std::uint8_t n = byte();
                if (n > 8) fail("слишком большое число в pickle");
                std::uint64_t raw = little(n);
                // Extends the sign of a two's complement number shorter than 8 bytes. Bytes 00 FF
                // give 0xFF00 with bit 15 set, and filling from bit 16 upwards yields -256.
                // Lengths 0 and 8 are excluded because they would need shifts outside the valid
                // range.
                if (n > 0 && n < 8 && (raw >> (8 * n - 1)) & 1) raw |= ~0ull << (8 * n);
                push(integer(std::int64_t(raw)));
                return;
            }
            case 'X':
            case 0x8c:
            case 0x8d: {
                // The opcodes differ only in the width of the length field: four, one or eight
                // bytes.
                const std::uint64_t n = little(op == 'X' ? 4 : op == 0x8c ? 1 : 8);
                Ref v = make(Value::Kind::string);
                v->text = bytes(n);
                push(std::move(v));
                return;
            }
            case 0x88:
            case 0x89: {
                Ref v = make(Value::Kind::boolean);
                v->integer = op == 0x88;
                push(std::move(v));
                return;
            }
            case 'N':
                push(make(Value::Kind::none));
                return;
            case 'q':
                memoize(little(1));
                return;
            case 'r':
                memoize(little(4));
                return;
            case 0x94:
                // Takes no operand: the index is the number of objects memoized so far, so the
                // first gets 0, the second 1.
                memoize(memo_.size());
                return;
            case 'h':
                push(recall(little(1)));
                return;
            case 'j':
                push(recall(little(4)));
                return;
            case 'c': {
                const std::string module = line();
                const std::string name = line();
                push(global(module, name));
                return;
            }
            case 0x93: {  // STACK_GLOBAL
                // The name was pushed last and so comes off first.
                Ref name = pop();
                Ref module = pop();
                if (name->kind != Value::Kind::string || module->kind != Value::Kind::string)
                    fail("недопустимое имя объекта в pickle");
                push(global(module->text, name->text));
                return;
            }
            case 'Q':
                push(persistentLoad(pop()));
                return;
            case 'R': {  // REDUCE
                Ref args = pop();
                Ref callable = pop();
                if (callable->kind != Value::Kind::global || args->kind != Value::Kind::tuple)
                    fail("pickle вызывает то, что не является разрешённой функцией");
                // Calls are limited to two: OrderedDict with no arguments, which becomes a plain
                // dictionary, and the tensor rebuild. A storage type is allowed as a name but not
                // as a function.
                if (callable->global == Global::orderedDict && args->items.empty())
                    push(make(Value::Kind::dict));
                else if (callable->global == Global::rebuildTensor)
                    push(rebuildTensor(*args));
                else
                    fail("pickle вызывает разрешённый объект недопустимым образом");
                return;
            }
            case 's': {
                Ref value = pop();
                Ref key = pop();
                setItems(*top(), {key, value});
                return;
            }
            case 'u': {
                std::vector<Ref> items = popToMark();
                setItems(*top(), std::move(items));
                return;
            }
            case 'b': {  // BUILD: the attributes of a state dict (its _metadata) are ignored
                // Only the state is popped; the dictionary it belonged to stays on the stack as
                // the result.
                Ref state = pop();
                if (top()->kind != Value::Kind::dict || state->kind != Value::Kind::dict)
                    fail("pickle задаёт состояние недопустимому объекту");
                return;
            }
            default: {
                static const char hex[] = "0123456789abcdef";
                fail(std::string("недопустимая операция pickle 0x") + hex[op >> 4] + hex[op & 15]);
            }
        }
    }

    // A view of the caller's bytes; strings are copied out of it, so Values do not depend on it.
    std::span<const std::byte> data_;
    const std::string& file_;
    std::size_t pos_ = 0;
    std::vector<Ref> stack_;
    // Stack heights at each open MARK, innermost last.
    std::vector<std::size_t> marks_;
    std::unordered_map<std::uint64_t, Ref> memo_;
    // Grows once per rebuilt tensor and is never reordered, since Values refer to it by index.
    std::vector<PickledTensor> tensors_;
};

// ---------------------------------------------------------------------------------------------
// The archive.

struct ZipCloser {
    // Closes the archive without writing anything back, which suits one opened only for reading.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Owns the weight bytes by storage key. The spans in a Checkpoint point into these vectors, so a
// vector must not be resized or erased once assemble has run.
struct Storages {
    std::shared_ptr<const void> file;  // the archive's bytes, when mapped
    std::map<std::string, std::vector<std::byte>> data;
};

// Reads one entry whole and insists that its real length equals the declared size. The buffer is
// allocated up front, so callers compare size with their limits first.
std::vector<std::byte> readEntry(zip_t* archive, zip_uint64_t index, std::uint64_t size,
                                 const std::string& file, const std::string& entry) {
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(archive, index, 0));
    if (!in) throw ImportError(file + ": не удаётся прочитать " + entry + " (архив повреждён)");
    std::vector<std::byte> out(static_cast<std::size_t>(size));
    std::uint64_t done = 0;
    // zip_fread may return fewer bytes than asked for, hence the loop; 0 means the data ended
    // early and is caught by the length test.
    while (done < size) {
        const zip_int64_t n = zip_fread(in.get(), out.data() + done, size - done);
        if (n < 0) throw ImportError(file + ": " + entry + " повреждён (ошибка чтения или CRC)");
        if (n == 0) break;
        done += std::uint64_t(n);
    }
    // One more read must report the end of the entry. It catches data longer than declared, and
    // libzip verifies the CRC when it reaches the end, so a mismatch shows up here as a negative
    // result.
    std::byte extra;
    if (done != size || zip_fread(in.get(), &extra, 1) != 0)
        throw ImportError(file + ": длина " + entry + " не совпадает с заявленной в архиве");
    return out;
}

// The weight tensors as views of their storages (every storage a tensor names is there, with
// the size the pickle gave: checked by the caller).
Checkpoint assemble(const std::vector<PickledTensor>& pickled, std::shared_ptr<Storages> storages,
                    const std::string& file) {
    std::map<std::string, CheckpointTensor> tensors;
    for (const PickledTensor& t : pickled) {
        if (!t.weight) continue;
        // Several tensors may name the same storage and then view the same bytes without a copy.
        const std::vector<std::byte>& storage = storages->data.at(t.storageKey);
        CheckpointTensor c;
        c.type = t.type;
        c.shape = t.shape;
        const std::size_t item = t.storageItemBytes;
        const std::size_t elements = c.elements();
        // Elements become bytes here: offset 10, 6 elements and 4-byte items give the 24 bytes
        // from byte 40. An empty tensor keeps an empty span.
        if (elements > 0)  // the pickle's check: offset + elements within the storage
            c.bytes = std::span<const std::byte>(storage).subspan(std::size_t(t.offset) * item,
                                                                  elements * item);
        if (!tensors.emplace(t.name, std::move(c)).second)
            throw ImportError(file + ": тензор " + t.name + " повторяется");
    }
    // Moving the shared pointer hands over ownership without moving the vectors, so the spans just
    // made stay valid.
    return Checkpoint(std::move(tensors), std::move(storages));
}

// The format torch.save wrote before version 1.6: five pickles one after another (a magic
// number, the format's protocol number 1001, a description of the machine, the state dict,
// the list of storage keys), then each storage in the list's order as a little-endian int64
// element count followed by its bytes.
Checkpoint readLegacy(std::span<const std::byte> bytes, const std::string& file,
                      const TorchLimits& limits) {
    static constexpr unsigned char kMagic[] = {0x80, 0x02, 0x8a, 0x0a, 0x6c, 0xfc, 0x9c, 0x46,
                                               0xf9, 0x20, 0x6a, 0xa8, 0x50, 0x19, '.'};
    // The first pickle is compared byte for byte instead of being interpreted, and reading resumes
    // right behind it.
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        throw ImportError(file + ": не файл весов PyTorch");
    std::size_t pos = sizeof kMagic;
    // The limit counts from the start of the file, so it covers all five pickles together, not
    // each alone.
    const std::size_t pickleEnd = std::min<std::uint64_t>(bytes.size(), limits.maxPickleBytes);
    // Runs the next pickle with a fresh stack and memo, then moves pos past its STOP. The calls
    // must follow the file's order, because each one starts where the last ended.
    auto one = [&]() {
        Unpickler u(bytes.first(pickleEnd), file, pos);
        Ref v = u.value();
        pos = u.position();
        return v;
    };
    const Ref protocol = one();
    if (protocol->kind != Value::Kind::integer || protocol->integer != 1001)
        throw ImportError(file + ": неизвестная версия формата PyTorch");
    const Ref machine = one();
    // Stays false if the machine description is no dictionary or lacks the entry, so a file that
    // does not state its byte order is refused.
    bool littleEndian = false;
    if (machine->kind == Value::Kind::dict)
        for (const auto& [key, value] : machine->entries)
            if (key->kind == Value::Kind::string && key->text == "little_endian")
                littleEndian = value->kind == Value::Kind::boolean && value->integer == 1;
    if (!littleEndian) throw ImportError(file + ": файл записан не в порядке байт little-endian");
    // Not run through one(), because the tensor descriptions live in this Unpickler and come out
    // through stateDict().
    Unpickler main(bytes.first(pickleEnd), file, pos);
    const std::vector<PickledTensor> pickled = main.stateDict();
    pos = main.position();
    const Ref keys = one();
    if (keys->kind != Value::Kind::list) throw ImportError(file + ": нет списка хранилищ");

    // What the state dict says of each storage: its item size and element count.
    std::map<std::string, std::pair<std::size_t, std::uint64_t>> described;
    // Keys of storages that at least one weight uses; only these are copied.
    std::map<std::string, bool> weights;
    for (const PickledTensor& t : pickled) {
        const auto [it, fresh] =
            described.emplace(t.storageKey, std::pair{t.storageItemBytes, t.storageElements});
        // Tensors sharing a storage must agree on its item size and element count, since one block
        // in the file serves them all.
        if (!fresh && it->second != std::pair{t.storageItemBytes, t.storageElements})
            throw ImportError(file + ": хранилище " + t.storageKey + " описано по-разному");
        if (t.weight) weights[t.storageKey] = true;
    }
    auto storages = std::make_shared<Storages>();
    std::map<std::string, bool> seen;
    // Starts with the bytes already consumed, so the pickles count towards the total limit as
    // well.
    std::uint64_t total = pos;
    for (const Ref& key : keys->items) {
        if (key->kind != Value::Kind::string)
            throw ImportError(file + ": испорченный список хранилищ");
        // Each listed storage must be one the state dict named, and listed once. Its bytes could
        // not be checked or placed otherwise.
        const auto found = described.find(key->text);
        if (found == described.end() || !seen.emplace(key->text, true).second)
            throw ImportError(file + ": лишнее или повторное хранилище " + key->text);
        if (bytes.size() - pos < 8) throw ImportError(file + ": файл обрывается");
        std::uint64_t count = 0;
        for (int i = 0; i < 8; ++i)
            count |= std::uint64_t(std::to_integer<std::uint8_t>(bytes[pos + std::size_t(i)]))
                     << (8 * i);
        pos += 8;
        const auto [item, elements] = found->second;
        // The file repeats the element count ahead of the data; a difference would also put every
        // later storage at the wrong position.
        if (count != elements)
            throw ImportError(file + ": размер хранилища " + key->text +
                              " не совпадает с описанием в pickle");
        const std::uint64_t size = count * item;  // count is bounded by the pickle's check
        if (size > bytes.size() - pos) throw ImportError(file + ": файл обрывается");
        if (size > limits.maxTotalBytes - total)
            throw ImportError(file + ": веса больше допустимого");
        total += size;
        // Integer storages are measured and stepped over but not copied.
        if (weights.count(key->text))
            storages->data.emplace(
                key->text, std::vector<std::byte>(bytes.begin() + std::ptrdiff_t(pos),
                                                  bytes.begin() + std::ptrdiff_t(pos + size)));
        pos += std::size_t(size);
    }
    // Covers storages that tensors name but the list omits, and so guarantees that the lookup in
    // assemble succeeds.
    for (const auto& [key, weight] : weights)
        if (!storages->data.count(key)) throw ImportError(file + ": в файле нет хранилища " + key);
    return assemble(pickled, std::move(storages), file);
}

}  // namespace

std::vector<PickledTensor> readStateDictPickle(std::span<const std::byte> pickle,
                                               const std::string& file) {
    return Unpickler(pickle, file).stateDict();
}

Checkpoint readTorchCheckpoint(const std::string& path, const TorchLimits& limits) {
    // Only the last path component goes into messages. Without a slash, npos + 1 wraps to 0 and
    // the whole path is kept.
    const std::string file = path.substr(path.find_last_of('/') + 1);
    std::shared_ptr<nn::MappedFile> mapping;
    try {
        mapping = std::make_shared<nn::MappedFile>(path);
    } catch (const std::exception&) {
        throw ImportError(file + ": файл не читается");
    }
    // The mapping is needed only during this call: both formats copy the storage bytes they keep,
    // so the result does not point into the mapped file.
    return readTorchCheckpoint(mapping->bytes(), file, limits);
}

Checkpoint readTorchCheckpoint(std::span<const std::byte> bytes, const std::string& file,
                               const TorchLimits& limits) {
    static constexpr unsigned char kZipMagic[] = {'P', 'K', 3, 4};
    // Anything that does not start as a zip is tried as the legacy format if its first byte is the
    // pickle PROTO opcode; readLegacy then checks the full signature.
    if (bytes.size() < 4 || std::memcmp(bytes.data(), kZipMagic, 4) != 0) {
        if (bytes.size() >= 2 && std::to_integer<int>(bytes[0]) == 0x80)
            return readLegacy(bytes, file, limits);
        throw ImportError(file + ": не архив PyTorch");
    }
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, which stays the caller's and must outlive the
    // archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) throw ImportError(file + ": не удаётся открыть архив");
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    zip_error_fini(&error);
    // An opened archive owns its source and releases it on closing; after a failed open the source
    // still belongs to this function.
    if (!archive) {
        zip_source_free(source);
        throw ImportError(file + ": архив повреждён");
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count <= 0 || std::uint64_t(count) > limits.maxEntries)
        throw ImportError(file + ": недопустимое число записей в архиве");

    // The pickle sits in <folder>/data.pkl; every other entry must be in the same folder.
    std::string folder;
    std::optional<zip_uint64_t> pickleIndex;
    // Path inside the folder, mapped to archive index and uncompressed size. "model/data/0" is
    // filed under "data/0", so later lookups need not know the folder name.
    std::map<std::string, std::pair<zip_uint64_t, std::uint64_t>> entries;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        // The raw flag returns names as stored, without conversion to another encoding. Name and
        // size must both be marked valid, since the code below depends on them.
        if (zip_stat_index(archive.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW, &st) != 0 ||
            !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
            throw ImportError(file + ": запись архива не читается");
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            throw ImportError(file + ": в архиве зашифрованные записи");
        const std::string name = st.name;
        const std::size_t slash = name.find('/');
        if (slash == 0 || slash == std::string::npos)
            throw ImportError(file + ": запись «" + name + "» вне папки архива");
        // The first entry fixes the folder and the rest must match it. An empty string can mark
        // "not set yet" because a name starting with a slash was refused above.
        if (folder.empty()) folder = name.substr(0, slash);
        if (name.compare(0, slash, folder) != 0 || slash != folder.size())
            throw ImportError(file + ": в архиве больше одной папки");
        const std::string rest = name.substr(slash + 1);
        if (!entries.emplace(rest, std::pair{zip_uint64_t(i), std::uint64_t(st.size)}).second)
            throw ImportError(file + ": запись «" + name + "» повторяется");
        if (rest == "data.pkl") pickleIndex = zip_uint64_t(i);
    }
    if (!pickleIndex)
        throw ImportError(file + ": в архиве нет data.pkl — это не файл весов PyTorch");
    const std::uint64_t pickleSize = entries["data.pkl"].second;
    // Tested before readEntry allocates a buffer of that size.
    if (pickleSize > limits.maxPickleBytes) throw ImportError(file + ": data.pkl слишком велик");
    const std::vector<std::byte> pickle =
        readEntry(archive.get(), *pickleIndex, pickleSize, file, "data.pkl");
    const std::vector<PickledTensor> pickled = readStateDictPickle(pickle, file);

    auto storages = std::make_shared<Storages>();
    // The pickle counts towards the total limit along with the storages.
    std::uint64_t total = pickleSize;
    std::map<std::string, WeightType> storageTypes;
    for (const PickledTensor& t : pickled) {
        if (!t.weight) continue;
        const std::size_t item = t.storageItemBytes;
        // One storage has one element type. Comparing the type and not just the width matters
        // because float16 and bfloat16 are both two bytes but mean different numbers.
        if (auto [it, fresh] = storageTypes.emplace(t.storageKey, t.type);
            !fresh && it->second != t.type)
            throw ImportError(file + ": хранилище " + t.storageKey + " объявлено с разными типами");
        // Already loaded for an earlier tensor. Each storage is read once and counted once in
        // total.
        if (storages->data.count(t.storageKey)) continue;
        auto entry = entries.find("data/" + t.storageKey);
        if (entry == entries.end())
            throw ImportError(file + ": в архиве нет хранилища " + t.storageKey);
        const std::uint64_t size = entry->second.second;
        // The division guards the product against wrapping. For half precision, 1000 elements must
        // be an entry of exactly 2000 bytes. Since a storage is loaded at the size its description
        // gives, the bounds checked in rebuildTensor hold for the real bytes too.
        if (t.storageElements > std::numeric_limits<std::uint64_t>::max() / item ||
            size != t.storageElements * item)
            throw ImportError(file + ": размер хранилища " + t.storageKey +
                              " не совпадает с описанием в pickle");
        if (size > limits.maxTotalBytes - total)
            throw ImportError(file + ": веса больше допустимого");
        total += size;
        storages->data.emplace(t.storageKey, readEntry(archive.get(), entry->second.first, size,
                                                       file, "data/" + t.storageKey));
    }
    return assemble(pickled, std::move(storages), file);
}

}  // namespace quorvane::mt_import
