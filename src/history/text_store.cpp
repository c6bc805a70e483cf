// SPDX-License-Identifier: MIT
#include "history/text_store.h"

#include "history/hex_pack.h"
#include "history/wide_pack.h"
#include "text/gbk.h"

#include <QIODevice>

#include <algorithm>

namespace kestrune {

namespace {

// The bitwise OR of all characters: below 0x80 means ASCII, below 0x100 Latin-1.
char16_t all_bits(const char16_t *p, qsizetype n)
{
    // Each bit set in any character shows in the result, so one comparison classifies the whole
    // text: 'A' (0x41) and 'é' (0xE9) give 0xE9, which is Latin-1 but not ASCII.
    char16_t bits = 0;
    for (qsizetype i = 0; i < n; ++i)
        bits |= p[i];
    return bits;
}

// Keeps only the low byte of each unit, so callers pass only text already known to be below 0x100.
void narrow_copy(char *to, const char16_t *from, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        to[i] = char(from[i]);
}

// High surrogates are 0xD800 to 0xDBFF; the low half of a pair follows one of these.
bool is_high_surrogate(char16_t c)
{
    return c >= 0xD800 && c < 0xDC00;
}

// How much of text fits into room characters without parting a surrogate pair.
qsizetype fitting(const char16_t *text, qsizetype n, qsizetype room)
{
    // With n = 10, room = 4 and text[3] a high surrogate, take drops to 3 and the whole pair goes
    // to the next chunk. The take > 1 guard keeps take at 1 or more, so callers looping on it
    // always make progress, even if that parts a pair.
    qsizetype take = std::min(n, room);
    if (take < n && take > 1 && is_high_surrogate(text[take - 1]))
        --take;
    return take;
}

} // namespace

// The caller must already have resized wide to length. Its storage is filled in place: hex goes to
// unpack_hex and any other form to unpack_wide.
bool TextStore::unpack_wide_chunk(Form form, QByteArrayView packed, qsizetype length, QString &wide)
{
    auto *out = reinterpret_cast<char16_t *>(wide.data());
    return form == Form::hex ? unpack_hex(packed, length, out) : unpack_wide(packed, length, out);
}

TextStore::TextStore(std::unique_ptr<ChunkFile> file) : file_(std::move(file)) {}

TextStore::~TextStore() = default;

// Reserving max(reserve, n) lets append pass chunk_capacity, so the open last chunk grows without
// reallocating. Insert passes 0, so its chunks take only their own size. A new Buffer starts
// dirty, so the chunk is written before it may leave memory.
TextStore::Chunk TextStore::make_chunk(const char16_t *text, qsizetype n, bool latin1, bool ascii,
                                       qsizetype reserve)
{
    Chunk chunk;
    chunk.buffer = std::make_unique<Buffer>();
    chunk.is_wide = !latin1;
    chunk.ascii = ascii;
    if (latin1) {
        chunk.narrow().reserve(std::max(reserve, n));
        chunk.narrow().resize(n);
        narrow_copy(chunk.narrow().data(), text, n);
    } else {
        chunk.wide().reserve(std::max(reserve, n));
        chunk.wide().append(QStringView(text, n));
    }
    chunk.sync();
    return chunk;
}

// The old capacity is kept so a chunk reserved for appends stays reserved. ascii is cleared
// because the flag only describes one-byte chunks.
void TextStore::widen(Chunk &chunk)
{
    if (chunk.is_wide)
        return;
    QString wide;
    wide.reserve(std::max(chunk.narrow().capacity(), chunk.narrow().size()));
    wide.append(QLatin1StringView(chunk.narrow()));
    chunk.wide() = std::move(wide);
    chunk.narrow() = QByteArray();
    chunk.is_wide = true;
    chunk.ascii = false;
}

// Const, but it works through the mutable members: every call bumps tick_ so leave_memory sees the
// chunk as wanted most recently. A buffer read back matches the file, so it starts clean. If the
// read or unpack fails, the chunk still has length characters, filled with 0xFFFD or '?'.
TextStore::Chunk &TextStore::load(qsizetype index) const
{
    Chunk &chunk = chunks_[std::size_t(index)];
    if (chunk.resident()) {
        chunk.buffer->used = ++tick_;
        return chunk;
    }
    chunk.buffer = std::make_unique<Buffer>();
    chunk.buffer->used = ++tick_;
    chunk.buffer->dirty = false;
    // A chunk the file cannot give back shows as replacement characters, so that
    // every position still holds.
    if (chunk.form != Form::plain) {
        // For packed forms chunk.packed holds the byte count on file; the characters are rebuilt
        // from it below.
        QByteArray packed(chunk.packed, Qt::Uninitialized);
        const bool read = file_->read(chunk.slot, packed.data(), packed.size());
        if (chunk.is_wide) {
            chunk.wide().resize(chunk.length);
            if (!read || !unpack_wide_chunk(chunk.form, packed, chunk.length, chunk.wide()))
                chunk.wide().fill(QChar(0xFFFD));
        } else {
            chunk.narrow().resize(chunk.length);
            if (!read || !unpack_hex(packed, chunk.length, chunk.narrow().data()))
                chunk.narrow().fill('?');
        }
    } else if (chunk.is_wide) {
        chunk.wide().resize(chunk.length);
        // Plain UTF-16 is read straight into the QString's storage, 2 bytes per character.
        if (!file_->read(chunk.slot, reinterpret_cast<char *>(chunk.wide().data()), chunk.file_bytes()))
            chunk.wide().fill(QChar(0xFFFD));
    } else {
        chunk.narrow().resize(chunk.length);
        if (!file_->read(chunk.slot, chunk.narrow().data(), chunk.file_bytes()))
            chunk.narrow().fill('?');
    }
    // The chunk is registered before trimming. It is passed as keep so the caller's returned
    // reference is not freed by the trim it starts.
    resident_.push_back(index);
    leave_memory(index);
    return chunk;
}

// Marking it dirty makes leave_memory write it out again before dropping its buffer.
TextStore::Chunk &TextStore::change(qsizetype index)
{
    Chunk &chunk = load(index);
    chunk.buffer->dirty = true;
    return chunk;
}

// Writes the chunks wanted least recently to the file until the budget holds,
// never keep nor the last chunk. A failed write stops it: the chunk stays in
// memory, and so does everything from then on.
void TextStore::leave_memory(qsizetype keep) const
{
    // Without a usable file nothing leaves memory.
    if (!spilling())
        return;
    const qsizetype last = qsizetype(chunks_.size()) - 1;
    // The budget is resident_chunks plus one for the last chunk, so up to 9 buffers stay. Each
    // pass scans resident_ for the smallest used tick, skipping keep, the last chunk and empty
    // chunks, which are never written.
    while (qsizetype(resident_.size()) > resident_chunks + 1) {
        std::size_t oldest = resident_.size();
        for (std::size_t i = 0; i < resident_.size(); ++i) {
            const qsizetype c = resident_[i];
            if (c == keep || c == last || chunks_[std::size_t(c)].length == 0)
                continue;
            if (oldest == resident_.size()
                || chunks_[std::size_t(c)].buffer->used < chunks_[std::size_t(resident_[oldest])].buffer->used)
                oldest = i;
        }
        // When every resident chunk is exempt, the store stays above budget rather than loop.
        if (oldest == resident_.size())
            return;
        Chunk &chunk = chunks_[std::size_t(resident_[oldest])];
        // A clean chunk already has its characters on file, so only its buffer is dropped.
        if (chunk.buffer->dirty) {
            // HEX display goes as its bytes, other UTF-16 compacted; the chunk is
            // packed only once written.
            std::optional<QByteArray> packed;
            Form form = Form::plain;
            if (!chunk.is_wide) {
                if ((packed = pack_hex(chunk.narrow())))
                    form = Form::hex;
            } else if ((packed = pack_hex(QStringView(chunk.wide())))) {
                form = Form::hex;
            } else {
                packed = pack_wide(chunk.wide());
                // Compact is kept only when it beats plain UTF-16. For 1000 mostly-ASCII
                // characters packing to about 1100 bytes, 1100 < 2000 chooses compact. Characters
                // that all need three bytes give 3000, so the chunk stays plain.
                form = packed->size() < 2 * chunk.length ? Form::compact : Form::plain;
            }
            if (form == Form::plain)
                packed.reset();
            // Plain bytes are one per character when narrow and two when wide.
            const qint64 plain = chunk.is_wide ? 2 * qint64(chunk.length) : qint64(chunk.length);
            const char *data = packed ? packed->constData()
                               : chunk.is_wide ? reinterpret_cast<const char *>(chunk.wide().constData())
                                               : chunk.narrow().constData();
            // On failure, form and packed are left untouched and the chunk keeps its dirty buffer.
            // The file therefore never disagrees with file_bytes().
            if (!file_->write(chunk.slot, data, packed ? packed->size() : plain))
                return;
            chunk.form = form;
            chunk.packed = packed ? quint32(packed->size()) : 0;
            // Written only here, after a successful write, so a later load reads exactly the bytes
            // just written.
            if (form == Form::hex && !chunk.is_wide) // known now, for the save, which makes the characters again
                chunk.ascii = std::all_of(chunk.narrow().cbegin(), chunk.narrow().cend(),
                                          [](char b) { return quint8(b) < 0x80; });
        }
        // Swap-and-pop removal; order in resident_ does not matter because the scan above is
        // linear.
        chunk.buffer.reset();
        resident_[oldest] = resident_.back();
        resident_.pop_back();
    }
}

// resident_ holds chunk indexes, which shift when chunks are inserted or erased, so it is
// recomputed from the buffers themselves. Without a file it stays empty.
void TextStore::rebuild_resident() const
{
    resident_.clear();
    if (!file_)
        return;
    for (std::size_t c = 0; c < chunks_.size(); ++c)
        if (chunks_[c].resident())
            resident_.push_back(qsizetype(c));
}

// Starts {0, 100, 250} and pos 120: upper_bound lands on 250 (index 2), giving chunk 1. A pos of
// 250 or more takes the fast path to chunk 2.
qsizetype TextStore::chunk_of(qint64 pos) const
{
    if (!starts_.empty() && pos >= starts_.back())
        return qsizetype(starts_.size()) - 1; // appends and the caret are at the end
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
    const auto index = qsizetype(it - starts_.begin()) - 1;
    return std::clamp<qsizetype>(index, 0, qsizetype(chunks_.size()) - 1);
}

// For an insert at a chunk boundary, the earlier chunk, so that typing fills the
// chunk it started in.
qsizetype TextStore::chunk_for_insert(qint64 pos) const
{
    // With starts {0, 100} and pos 100, chunk_of gives 1 but the insert goes to chunk 0 at offset
    // 100, its end.
    qsizetype c = chunk_of(pos);
    if (c > 0 && starts_[std::size_t(c)] == pos)
        --c;
    return c;
}

// Each start is the previous chunk's start plus its size, so only chunks from first onward are
// rewritten. The resize follows any change in chunk count.
void TextStore::renumber_from(qsizetype first)
{
    starts_.resize(chunks_.size());
    qint64 start = first > 0 ? starts_[std::size_t(first - 1)] + chunks_[std::size_t(first - 1)].size() : 0;
    for (std::size_t c = std::size_t(first); c < chunks_.size(); ++c) {
        starts_[c] = start;
        start += chunks_[c].size();
    }
}

// latin1 and ascii are judged over the whole text. A text with one character above U+00FF makes
// every chunk it creates wide.
void TextStore::append(QStringView text)
{
    const auto *p = reinterpret_cast<const char16_t *>(text.utf16());
    qsizetype n = text.size();
    if (n == 0)
        return;
    const char16_t bits = all_bits(p, n);
    const bool latin1 = bits < 0x100;
    const bool ascii = bits < 0x80;
    while (n > 0) {
        // A narrow last chunk is never widened for an append; wide text starts a new chunk
        // instead, keeping the earlier one a byte per character.
        if (chunks_.empty() || chunks_.back().size() >= chunk_capacity
            || (!latin1 && !chunks_.back().is_wide)) {
            const qsizetype take = fitting(p, n, chunk_capacity);
            starts_.push_back(size_);
            chunks_.push_back(make_chunk(p, take, latin1, ascii, chunk_capacity));
            chunks_.back().buffer->used = ++tick_;
            // Residency is tracked only with a file, and leave_memory keeps the new chunk and the
            // last one, which are the same chunk here.
            if (file_) {
                resident_.push_back(qsizetype(chunks_.size()) - 1);
                leave_memory(qsizetype(chunks_.size()) - 1);
            }
            p += take;
            n -= take;
            size_ += take;
            continue;
        }
        // The last chunk is exempt from eviction, so change() here only marks it dirty and bumps
        // its tick.
        Chunk &last = change(qsizetype(chunks_.size()) - 1);
        // The room is never zero here, since a full last chunk took the branch above, so take is
        // at least 1.
        const qsizetype take = fitting(p, n, chunk_capacity - last.size());
        if (last.is_wide) {
            last.wide().append(QStringView(p, take));
        } else {
            const qsizetype old = last.narrow().size();
            last.narrow().resize(old + take);
            narrow_copy(last.narrow().data() + old, p, take);
            // A Latin-1 append keeps the chunk ASCII only if both the chunk and the text were.
            last.ascii = last.ascii && ascii;
        }
        last.sync();
        p += take;
        n -= take;
        size_ += take;
    }
}

// An insert at the end is an append, so the open-last-chunk rules above apply to typing at the
// caret.
void TextStore::insert(qint64 pos, QStringView text)
{
    pos = std::clamp<qint64>(pos, 0, size_);
    if (pos == size_) {
        append(text);
        return;
    }
    const auto *p = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    if (n == 0)
        return;
    const char16_t bits = all_bits(p, n);
    const bool latin1 = bits < 0x100;
    const bool ascii = bits < 0x80;

    // offset may equal the chunk's size when the insert lands at a boundary chosen by
    // chunk_for_insert.
    const qsizetype c = chunk_for_insert(pos);
    Chunk &chunk = change(c);
    const auto offset = qsizetype(pos - starts_[std::size_t(c)]);
    // When it fits, only this chunk changes, so starts move from c + 1 on. Text above U+00FF
    // widens the whole chunk; Latin-1 text in a wide chunk goes in as UTF-16.
    if (chunk.size() + n <= chunk_capacity) {
        if (!latin1)
            widen(chunk);
        if (chunk.is_wide) {
            chunk.wide().insert(offset, QStringView(p, n));
        } else {
            QByteArray bytes(n, Qt::Uninitialized);
            narrow_copy(bytes.data(), p, n);
            chunk.narrow().insert(offset, bytes);
            chunk.ascii = chunk.ascii && ascii;
        }
        chunk.sync();
        renumber_from(c + 1);
        size_ += n;
        return;
    }

    // The chunk overflows: part it at the insert and put the text in chunks between.
    Chunk tail;
    // The tail inherits the ascii flag, which still holds because it is a part of the same
    // characters.
    tail.buffer = std::make_unique<Buffer>();
    tail.is_wide = chunk.is_wide;
    tail.ascii = chunk.ascii;
    if (chunk.is_wide) {
        tail.wide() = chunk.wide().mid(offset);
        chunk.wide().truncate(offset);
    } else {
        tail.narrow() = chunk.narrow().mid(offset);
        chunk.narrow().truncate(offset);
    }
    tail.sync();
    chunk.sync();
    // A 200k chunk with 100k inserted at offset 50k becomes a 50k head, one 100k chunk and a 150k
    // tail. Text longer than chunk_capacity makes several middle chunks.
    std::vector<Chunk> middle;
    for (qsizetype done = 0; done < n;) {
        const qsizetype take = fitting(p + done, n - done, chunk_capacity);
        middle.push_back(make_chunk(p + done, take, latin1, ascii, 0));
        done += take;
    }
    if (tail.size() > 0)
        middle.push_back(std::move(tail));
    chunks_.insert(chunks_.begin() + c + 1, std::make_move_iterator(middle.begin()),
                   std::make_move_iterator(middle.end()));
    // From here chunks_[c] is used instead of chunk: inserting inside a deque invalidates
    // references into it. A head left empty by an insert at offset 0 gives back its file slot and
    // is erased.
    if (chunks_[std::size_t(c)].size() == 0) {
        if (file_)
            file_->release(chunks_[std::size_t(c)].slot);
        chunks_.erase(chunks_.begin() + c);
    }
    size_ += n;
    renumber_from(c);
    // The new chunks hold dirty buffers and indexes have shifted, so residency is rebuilt and
    // trimmed, keeping chunk c.
    rebuild_resident();
    leave_memory(c);
}

// pos and count are clamped so any request removes only existing characters.
void TextStore::remove(qint64 pos, qint64 count)
{
    pos = std::clamp<qint64>(pos, 0, size_);
    count = std::clamp<qint64>(count, 0, size_ - pos);
    if (count == 0)
        return;
    // Starts {0, 100, 200}, pos 90, count 120: chunk 0 loses 10 at offset 90, chunk 1 goes whole,
    // and chunk 2 loses its first 10.
    const qsizetype first = chunk_of(pos);
    qsizetype c = first;
    qint64 left = count;
    qint64 at = pos;
    while (left > 0) {
        Chunk &meta = chunks_[std::size_t(c)];
        const auto offset = qsizetype(at - starts_[std::size_t(c)]);
        const auto take = qsizetype(std::min<qint64>(left, meta.size() - offset));
        if (offset == 0 && take == meta.size()) {
            // A chunk that goes whole is not read back for it.
            if (file_)
                file_->release(meta.slot);
            // A whole chunk is emptied to a default record. Its slot is released and its buffer
            // freed without any read, and the erase below removes it.
            meta = Chunk{};
            meta.length = 0;
        } else {
            Chunk &chunk = change(c);
            if (chunk.is_wide)
                chunk.wide().remove(offset, take);
            else
                chunk.narrow().remove(offset, take);
            chunk.sync();
        }
        left -= take;
        at += take; // positions still in old numbering, so the next chunk's start holds
        ++c;
    }
    // Drop the chunks that became empty, then number the rest afresh.
    auto empty = [](const Chunk &chunk) { return chunk.size() == 0; };
    // Only the chunks touched, from first to c, can have become empty.
    const auto gone = std::remove_if(chunks_.begin() + first, chunks_.begin() + c, empty);
    const bool erased = gone != chunks_.begin() + c;
    chunks_.erase(gone, chunks_.begin() + c);
    size_ -= count;
    renumber_from(first);
    // Rebuilding is needed only when indexes shifted, which is also when a freed buffer might
    // still be listed in resident_.
    if (erased)
        rebuild_resident();
    if (!chunks_.empty())
        merge_small(std::min(first, qsizetype(chunks_.size()) - 1));
}

// Joins the chunk with a neighbour when both have become small, so that edits do
// not leave the store in crumbs.
void TextStore::merge_small(qsizetype index)
{
    // Only the pairs (index - 1, index) and (index, index + 1) are tried. The first with a
    // combined size of at most chunk_capacity / 4 (65536) merges, for example 30000 + 20000, and
    // no more than one merge is made per call.
    for (qsizetype c = std::max<qsizetype>(index - 1, 0);
         c + 1 < qsizetype(chunks_.size()) && c <= index; ++c) {
        if (chunks_[std::size_t(c)].size() + chunks_[std::size_t(c + 1)].size() > chunk_capacity / 4)
            continue;
        Chunk &a = change(c);
        Chunk &b = change(c + 1);
        // The merged chunk is wide if either part was. A narrow b joins a wide a by widening its
        // Latin-1 bytes.
        if (b.is_wide)
            widen(a);
        if (a.is_wide) {
            if (b.is_wide)
                a.wide().append(b.wide());
            else
                a.wide().append(QLatin1StringView(b.narrow()));
        } else {
            a.narrow().append(b.narrow());
            a.ascii = a.ascii && b.ascii;
        }
        a.sync();
        // b's characters now live in a, which change() left dirty, so b's slot is given back
        // before b is erased.
        if (file_)
            file_->release(b.slot);
        chunks_.erase(chunks_.begin() + c + 1);
        renumber_from(c);
        rebuild_resident();
        return;
    }
}

// shrink_to_fit returns the deques' memory, which matters after a long history.
void TextStore::clear()
{
    chunks_.clear();
    chunks_.shrink_to_fit();
    starts_.clear();
    starts_.shrink_to_fit();
    resident_.clear();
    size_ = 0;
    if (file_)
        file_->clear();
}

// Out-of-range positions give 0. Reading may load the chunk from file and push others out.
char16_t TextStore::at(qint64 pos) const
{
    if (pos < 0 || pos >= size_)
        return 0;
    const qsizetype c = chunk_of(pos);
    const Chunk &chunk = load(c);
    const auto offset = qsizetype(pos - starts_[std::size_t(c)]);
    return chunk.is_wide ? chunk.wide().at(offset).unicode() : char16_t(quint8(chunk.narrow().at(offset)));
}

// Each segment carries either narrow or wide pointers, never both. Loading a later chunk can free
// the buffer of an earlier one, so a visitor should not keep pointers past its call; returning
// false stops the walk.
void TextStore::visit_segments(qint64 from, qint64 to, Visit visit) const
{
    from = std::max<qint64>(from, 0);
    to = std::min(to, size_);
    if (from >= to)
        return;
    for (qsizetype c = chunk_of(from); c < qsizetype(chunks_.size()); ++c) {
        const qint64 start = starts_[std::size_t(c)];
        if (start >= to)
            return;
        const qsizetype length = chunks_[std::size_t(c)].size();
        const qsizetype begin = qsizetype(std::max<qint64>(from - start, 0));
        const qsizetype end = qsizetype(std::min<qint64>(to - start, length));
        if (begin >= end)
            continue;
        const Chunk &chunk = load(c);
        const Segment segment{start + begin,
                              chunk.is_wide ? nullptr : chunk.narrow().constData() + begin,
                              chunk.is_wide ? reinterpret_cast<const char16_t *>(chunk.wide().constData()) + begin
                                            : nullptr,
                              end - begin};
        if (!visit(segment))
            return;
    }
}

// No chunk is loaded here, so saving neither changes what stays resident nor marks anything
// wanted.
void TextStore::write_gbk(QIODevice &out) const
{
    // Chunks on file are streamed from it and stay there: runs of ASCII chunks
    // that lie one after another in the file are read at once.
    constexpr qint64 run_bytes = 4 << 20;
    QByteArray buffer;
    const qsizetype count = qsizetype(chunks_.size());
    for (qsizetype c = 0; c < count;) {
        const Chunk &chunk = chunks_[std::size_t(c)];
        if (chunk.resident()) {
            // ASCII bytes are already GBK, so only other chunks go through to_gbk.
            if (!chunk.is_wide && chunk.ascii)
                out.write(chunk.narrow());
            else if (chunk.is_wide)
                out.write(to_gbk(chunk.wide()));
            else
                out.write(to_gbk(QString::fromLatin1(chunk.narrow())));
            ++c;
            continue;
        }
        qsizetype end = c + 1;
        // run_bytes / 3 is 1398101, so the packed bytes read for one run stay bounded however many
        // chunks it spans.
        if (chunk.form == Form::hex && !chunk.is_wide) {
            // Packed chunks written one after another lie in slots side by side:
            // read at once (a third of a run, as each byte makes three characters).
            while (end < count && chunks_[std::size_t(end)].form == Form::hex && !chunks_[std::size_t(end)].is_wide
                   && !chunks_[std::size_t(end)].resident()
                   && chunks_[std::size_t(end - 1)].slot.offset() + chunks_[std::size_t(end - 1)].slot.bytes()
                          == chunks_[std::size_t(end)].slot.offset()
                   && chunks_[std::size_t(end)].slot.offset() - chunk.slot.offset() < run_bytes / 3)
                ++end;
            const Chunk &last = chunks_[std::size_t(end - 1)];
            // The span reaches from the first slot to the end of the last chunk's packed bytes;
            // the side-by-side check guarantees there are no gaps.
            const qint64 span = last.slot.offset() + last.packed - chunk.slot.offset();
            buffer.resize(span);
            const bool read = file_->read_at(chunk.slot.offset(), buffer.data(), span);
            // The run's characters go out in one write.
            QByteArray chars;
            qint64 run_chars = 0;
            for (qsizetype k = c; k < end; ++k)
                run_chars += chunks_[std::size_t(k)].length;
            chars.reserve(run_chars);
            for (qsizetype k = c; k < end; ++k) {
                const Chunk &packed = chunks_[std::size_t(k)];
                const qsizetype at = chars.size();
                chars.resize(at + packed.length);
                const QByteArrayView from(buffer.constData() + (packed.slot.offset() - chunk.slot.offset()), packed.packed);
                // Each chunk is unpacked at its own place in chars, so a failed read or bad data
                // turns only that chunk's characters to '?'.
                if (!read || !unpack_hex(from, packed.length, chars.data() + at))
                    std::fill_n(chars.data() + at, packed.length, '?');
                if (!packed.ascii) {
                    // A non-ASCII chunk's Latin-1 bytes are replaced in place by their GBK form,
                    // which may be longer.
                    const QByteArray gbk = to_gbk(QString::fromLatin1(QByteArrayView(chars).sliced(at)));
                    chars.truncate(at);
                    chars.append(gbk);
                }
            }
            out.write(chars);
            c = end;
            continue;
        }
        qint64 bytes = chunk.file_bytes();
        if (!chunk.is_wide && chunk.ascii) {
            // Plain ASCII chunks join the run while each one's slot starts where the previous
            // ended (offset plus length, a byte per character). The run stops once it reaches
            // run_bytes, so it can overshoot by at most one chunk.
            while (end < count && bytes < run_bytes) {
                const Chunk &next = chunks_[std::size_t(end)];
                const Chunk &before = chunks_[std::size_t(end - 1)];
                if (next.resident() || next.is_wide || !next.ascii || next.form != Form::plain
                    || before.slot.offset() + before.length != next.slot.offset())
                    break;
                bytes += next.length;
                ++end;
            }
        }
        buffer.resize(bytes);
        const bool read = file_->read_at(chunk.slot.offset(), buffer.data(), bytes);
        if (chunk.form != Form::plain) { // wide: compacted, or text typed into HEX display
            QString wide(chunk.length, Qt::Uninitialized);
            const bool unpacked = read && unpack_wide_chunk(chunk.form, buffer, chunk.length, wide);
            // A failed read or unpack writes one '?' per character, so the saved text keeps the
            // chunk's character count.
            out.write(unpacked ? to_gbk(wide) : QByteArray(chunk.length, '?'));
        } else if (!chunk.is_wide && chunk.ascii) {
            if (!read)
                buffer.fill('?');
            out.write(buffer);
        } else if (chunk.is_wide) {
            const QStringView wide(reinterpret_cast<const char16_t *>(buffer.constData()), chunk.length);
            out.write(read ? to_gbk(wide) : QByteArray(chunk.length, '?'));
        } else {
            // Narrow non-ASCII chunks hold Latin-1 bytes, which need to_gbk before being written.
            out.write(read ? to_gbk(QString::fromLatin1(buffer)) : QByteArray(chunk.length, '?'));
        }
        c = end;
    }
}

// Counts the per-chunk records, starts_ and resident_'s capacity, plus each resident buffer by
// capacity at 2 bytes per wide character. Chunks only on file cost just their record.
qint64 TextStore::heap_bytes() const
{
    qint64 bytes = qint64(chunks_.size() * sizeof(Chunk) + starts_.size() * sizeof(qint64)
                          + resident_.capacity() * sizeof(qsizetype));
    for (const Chunk &chunk : chunks_)
        if (chunk.resident())
            bytes += qint64(sizeof(Buffer))
                     + (chunk.is_wide ? chunk.wide().capacity() * 2 : chunk.narrow().capacity());
    return bytes;
}

} // namespace kestrune
