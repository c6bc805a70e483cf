// SPDX-License-Identifier: MIT
// Would compressing text-mode history chunks pay for itself? Device logs of four
// kinds are made here (the same bytes on every run), turned into characters as
// the receive box shows them in text mode, and cut into chunks of 256K characters
// as the history file takes them: one byte per character while all are Latin-1,
// UTF-16 otherwise. Each codec packs the chunk as the file holds it now, or the
// GBK bytes it was received as. Per codec it prints bytes on disk per character,
// compression and decompression speed, the time to bring one chunk back, what a
// save could still reach and the disk a day of such a log takes at 460800 baud;
// then it saves a history made of these chunks to a file on disk (its history
// file read from the page cache, and read from the disk), to tmpfs and to
// /dev/null. Medians of several runs.
//
//   bench_text_compression [--chunks N] [--runs N] [--save-mb N] [--dir FOLDER]
//   --chunks: chunks per log (32); --runs: runs per median (5); --save-mb: GBK
//   bytes per save (256, 0: no saves); --dir: the folder of the history file and
//   of the saves to disk (the temporary folder).

#include "history/byte_display.h"
#include "text/gbk.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#ifdef KESTRUNE_BENCH_LZ4
#include <lz4.h>
#include <lz4hc.h>
#endif
#ifdef KESTRUNE_BENCH_ZSTD
#include <zstd.h>
#endif

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr qsizetype chunk_chars = 256 * 1024; // characters per chunk of the history
constexpr double line_rate = 46080;            // bytes a second at 460800 baud
constexpr double mb = 1024 * 1024;
// Save speeds of a long history as stored now, MB/s: a new file on disk, tmpfs, /dev/null.
constexpr double save_now[] = {330, 2200, 7000};

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// xorshift64*: the same numbers on every machine and library.
class Random
{
public:
    explicit Random(quint64 seed) : state_(seed) {}
    quint64 next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 2685821657736338717ULL;
    }
    int below(int n) { return int(next() % quint64(n)); }
    bool one_in(int n) { return below(n) == 0; }
    double walk(double value, double step, double low, double high)
    {
        value += step * double(below(3) - 1);
        return std::clamp(value, low, high);
    }

private:
    quint64 state_;
};

enum class LogKind { ascii, with_chinese, mostly_chinese, random_bytes };

const char *kind_name(LogKind kind)
{
    switch (kind) {
    case LogKind::ascii:
        return "ASCII device log";
    case LogKind::with_chinese:
        return "device log with GBK Chinese lines and line noise";
    case LogKind::mostly_chinese:
        return "mostly Chinese status log";
    case LogKind::random_bytes:
        return "random bytes";
    }
    return "";
}

// What a board prints on its console, line by line, ended by CR LF.
class DeviceLog
{
public:
    explicit DeviceLog(LogKind kind) : kind_(kind), random_(0x9E3779B97F4A7C15ULL + quint64(kind)) {}

    // Appends the next stretch of the log (a line, an exchange or a boot).
    void next(QByteArray &out)
    {
        if (kind_ == LogKind::random_bytes) {
            for (int i = 0; i < 4096; ++i)
                out.append(char(random_.next() >> 56));
            return;
        }
        if (lines_ == 0 || random_.one_in(20000)) {
            boot(out);
            return;
        }
        ++lines_;
        const int roll = random_.below(100);
        if (kind_ == LogKind::mostly_chinese) {
            if (roll < 70)
                chinese_line(out);
            else
                sensor_line(out);
            return;
        }
        if (kind_ == LogKind::with_chinese && roll < 4) {
            chinese_line(out);
            return;
        }
        if (roll < 55)
            sensor_line(out);
        else if (roll < 70)
            kernel_line(out, false);
        else if (roll < 88)
            app_line(out);
        else
            at_exchange(out);
    }

private:
    void printf_line(QByteArray &out, const char *format, auto... values)
    {
        char line[256];
        const int n = std::snprintf(line, sizeof line, format, values...);
        out.append(line, std::min<qsizetype>(n, qsizetype(sizeof line) - 1));
        out.append("\r\n");
    }

    // A reboot: on a board whose boot loader talks at another rate, some noise first.
    void boot(QByteArray &out)
    {
        if (kind_ == LogKind::with_chinese)
            for (int i = 8 + random_.below(56); i > 0; --i)
                out.append(char(random_.next() >> 56));
        ++lines_;
        uptime_us_ = 0;
        printf_line(out, "U-Boot 2023.04 (Mar 02 2024 - 10:12:%02d +0800)", random_.below(60));
        printf_line(out, "DRAM:  512 MiB");
        printf_line(out, "Starting kernel ...");
        for (int i = 0; i < 120; ++i)
            kernel_line(out, true);
    }

    // During a boot the kernel prints lines microseconds apart, later seconds apart.
    void kernel_line(QByteArray &out, bool booting)
    {
        static const char *const messages[] = {
            "usb 1-1: new high-speed USB device number %d using xhci_hcd",
            "usb 1-1: New USB device found, idVendor=0bda, idProduct=8153, bcdDevice=30.%02d",
            "mmc0: new HS200 MMC card at address %04d",
            "EXT4-fs (mmcblk0p2): mounted filesystem with ordered data mode. Quota mode: none. (%d)",
            "eth0: Link is Up - 100Mbps/Full - flow control rx/tx (%d)",
            "random: crng init done (%d)",
            "CPU%d: Booted secondary processor 0x0000000001 [0x410fd034]",
            "i2c i2c-%d: new_device: Instantiated device ds1307 at 0x68",
            "systemd[1]: Started Journal Service. (%d)",
            "wlan0: associated with AP, aid %d",
            "audit: type=1400 audit(1702450.%03d:7): apparmor=\"STATUS\" operation=\"profile_load\"",
            "spi-nor spi0.0: w25q128 (16384 Kbytes) %d",
            "Freeing unused kernel memory: %dK",
            "gpio-%d (led-status): hogged as output/high",
        };
        uptime_us_ += 50 + random_.below(booting ? 20000 : 3000000);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%5lld.%06lld] ", qlonglong(uptime_us_ / 1000000), qlonglong(uptime_us_ % 1000000));
        out.append(stamp);
        printf_line(out, messages[random_.below(int(std::size(messages)))], random_.below(64));
    }

    void sensor_line(QByteArray &out)
    {
        temperature_ = random_.walk(temperature_, 0.1, -10, 60);
        humidity_ = random_.walk(humidity_, 1, 5, 95);
        volts_ = random_.walk(volts_, 0.001, 3.1, 3.4);
        printf_line(out, "T=%.1fC H=%.0f%% V=%.3f", temperature_, humidity_, volts_);
    }

    void app_line(QByteArray &out)
    {
        static const char *const messages[] = {
            "I (%lld) wifi: state: run -> auth (b0), rssi -%d",
            "I (%lld) mqtt: publish ok, msg_id=%d",
            "W (%lld) sensor: no answer from 0x44, retry %d",
            "I (%lld) main: heap free %d bytes",
            "E (%lld) uart: rx fifo overflow, %d bytes dropped",
            "D (%lld) modbus: slave 1 read 40001 x %d",
        };
        millis_ += 10 + random_.below(990);
        printf_line(out, messages[random_.below(int(std::size(messages)))], qlonglong(millis_), random_.below(100000));
    }

    void at_exchange(QByteArray &out)
    {
        switch (random_.below(5)) {
        case 0:
            printf_line(out, "AT+CSQ\r\r\n+CSQ: %d,99\r\n\r\nOK", 10 + random_.below(21));
            break;
        case 1:
            printf_line(out, "AT+CREG?\r\r\n+CREG: 0,%d\r\n\r\nOK", 1 + random_.below(5));
            break;
        case 2:
            printf_line(out, "AT+CGATT?\r\r\n+CGATT: 1\r\n\r\nOK");
            break;
        case 3:
            printf_line(out, "AT+CMGR=%d\r\r\n+CMGR: \"REC READ\",\"+8613800138000\",,\"24/03/02,10:%02d:00+32\"\r\nALARM\r\n\r\nOK",
                        1 + random_.below(20), random_.below(60));
            break;
        default:
            printf_line(out, "ATI\r\r\nQuectel\r\nEC20F\r\nRevision: EC20CEFAGR06A%02dM4G\r\n\r\nOK", random_.below(10));
            break;
        }
    }

    void chinese_line(QByteArray &out)
    {
        static const char *const messages[] = {
            "状态：正常 电压 %.2fV 温度 %.1f℃ 运行 %d 秒",
            "警告：电池电量低（%.0f%%），请及时充电 温度 %.1f℃ 序号 %d",
            "系统启动完成，固件版本 V%.2f 温度 %.1f℃ 第 %d 次启动",
            "传感器 %.0f 号通信超时，正在重试 温度 %.1f℃ 第 %d 次",
            "电机转速 %.0f 转/分 温度 %.1f℃ 负载 %d%%",
        };
        char line[256];
        const int n = std::snprintf(line, sizeof line, messages[random_.below(int(std::size(messages)))], volts_,
                                    temperature_, random_.below(100000));
        out.append(kestrune::to_gbk(QString::fromUtf8(line, std::min<qsizetype>(n, qsizetype(sizeof line) - 1))));
        out.append("\r\n");
        temperature_ = random_.walk(temperature_, 0.1, -10, 60);
    }

    LogKind kind_;
    Random random_;
    qint64 lines_ = 0;
    qint64 uptime_us_ = 0;
    qint64 millis_ = 0;
    double temperature_ = 23.5;
    double humidity_ = 41;
    double volts_ = 3.301;
};

// A chunk as the history file takes it now.
struct Chunk {
    QByteArray stored; // Latin-1, or UTF-16 in the machine's byte order
    bool wide = false;
    qint64 gbk_bytes = 0; // what a save writes for it: the bytes received, NULs left out
};

QStringView chars_of(const Chunk &chunk)
{
    return QStringView(reinterpret_cast<const char16_t *>(chunk.stored.constData()), chunk.stored.size() / 2);
}

// The first count chunks of a log of this kind, shown in text mode.
std::vector<Chunk> make_chunks(LogKind kind, int count)
{
    DeviceLog log(kind);
    QString text;
    int lead_byte_pending = 0;
    kestrune::LeadByteStore lead_byte_store;
    QByteArray bytes;
    while (text.size() < chunk_chars * count) {
        bytes.clear();
        while (bytes.size() < 64 * 1024)
            log.next(bytes);
        kestrune::append_text_display(bytes, lead_byte_pending, lead_byte_store, text);
    }
    std::vector<Chunk> chunks;
    for (int c = 0; c < count; ++c) {
        const QStringView chars = QStringView(text).sliced(c * chunk_chars, chunk_chars);
        Chunk chunk;
        chunk.wide = std::any_of(chars.begin(), chars.end(), [](QChar ch) { return ch.unicode() > 0xFF; });
        chunk.stored = chunk.wide ? QByteArray(reinterpret_cast<const char *>(chars.utf16()), 2 * chars.size())
                                  : chars.toLatin1();
        chunk.gbk_bytes = kestrune::to_gbk(chars).size();
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

class ByteCodec
{
public:
    virtual ~ByteCodec() = default;
    virtual std::string name() const = 0;
    // The packed form of in, in out (empty when it could not be made).
    virtual void compress(QByteArrayView in, QByteArray &out) = 0;
    // The size bytes that in packs, into out; false when in does not spell them.
    virtual bool decompress(QByteArrayView in, char *out, qsizetype size) = 0;
};

// The chunk as it is: what the history file holds now.
class Stored : public ByteCodec
{
public:
    std::string name() const override { return "stored (now)"; }
    void compress(QByteArrayView in, QByteArray &out) override { out = in.toByteArray(); }
    bool decompress(QByteArrayView in, char *out, qsizetype size) override
    {
        if (in.size() != size)
            return false;
        std::memcpy(out, in.data(), size_t(size));
        return true;
    }
};

// zlib through Qt, which links it anyway.
class QtZlib : public ByteCodec
{
public:
    explicit QtZlib(int level) : level_(level) {}
    std::string name() const override { return "zlib " + std::to_string(level_) + " (qCompress)"; }
    void compress(QByteArrayView in, QByteArray &out) override
    {
        out = qCompress(reinterpret_cast<const uchar *>(in.data()), in.size(), level_);
    }
    bool decompress(QByteArrayView in, char *out, qsizetype size) override
    {
        const QByteArray plain = qUncompress(reinterpret_cast<const uchar *>(in.data()), in.size());
        if (plain.size() != size)
            return false;
        std::memcpy(out, plain.constData(), size_t(size));
        return true;
    }

private:
    int level_;
};

#ifdef KESTRUNE_BENCH_LZ4
class Lz4 : public ByteCodec
{
public:
    // level 0: the fast coder at acceleration 1; above 0: the HC coder at that level.
    explicit Lz4(int level) : level_(level) {}
    std::string name() const override { return level_ == 0 ? "lz4" : "lz4hc " + std::to_string(level_); }
    void compress(QByteArrayView in, QByteArray &out) override
    {
        const int room = LZ4_compressBound(int(in.size()));
        out.resize(room);
        const int n = level_ == 0 ? LZ4_compress_default(in.data(), out.data(), int(in.size()), room)
                                  : LZ4_compress_HC(in.data(), out.data(), int(in.size()), room, level_);
        out.resize(n);
    }
    bool decompress(QByteArrayView in, char *out, qsizetype size) override
    {
        return LZ4_decompress_safe(in.data(), out, int(in.size()), int(size)) == int(size);
    }

private:
    int level_;
};
#endif

#ifdef KESTRUNE_BENCH_ZSTD
class Zstd : public ByteCodec
{
public:
    explicit Zstd(int level) : level_(level) {}
    ~Zstd() override
    {
        ZSTD_freeCCtx(compressor_);
        ZSTD_freeDCtx(decompressor_);
    }
    Zstd(const Zstd &) = delete;
    Zstd &operator=(const Zstd &) = delete;
    std::string name() const override { return "zstd " + std::to_string(level_); }
    void compress(QByteArrayView in, QByteArray &out) override
    {
        out.resize(qsizetype(ZSTD_compressBound(size_t(in.size()))));
        const size_t n = ZSTD_compressCCtx(compressor_, out.data(), size_t(out.size()), in.data(), size_t(in.size()), level_);
        out.resize(ZSTD_isError(n) ? 0 : qsizetype(n));
    }
    bool decompress(QByteArrayView in, char *out, qsizetype size) override
    {
        const size_t n = ZSTD_decompressDCtx(decompressor_, out, size_t(size), in.data(), size_t(in.size()));
        return !ZSTD_isError(n) && n == size_t(size);
    }

private:
    int level_;
    ZSTD_CCtx *compressor_ = ZSTD_createCCtx();
    ZSTD_DCtx *decompressor_ = ZSTD_createDCtx();
};
#endif

// How a chunk goes to the history file, through a byte codec: its characters as the
// file holds them now, or (gbk) a UTF-16 chunk as the GBK bytes it was received as;
// a Latin-1 chunk of received text is those bytes already.
class ChunkCodec
{
public:
    ChunkCodec(std::unique_ptr<ByteCodec> bytes, bool gbk) : bytes_(std::move(bytes)), gbk_(gbk) {}
    std::string name() const
    {
        return !gbk_ ? bytes_->name() : dynamic_cast<const Stored *>(bytes_.get()) ? "GBK bytes" : "GBK bytes, " + bytes_->name();
    }
    bool is_stored() const { return !gbk_ && dynamic_cast<const Stored *>(bytes_.get()); }

    // The packed chunk, or nothing when it is to be kept as it is: not smaller,
    // or (GBK) not the same characters when decoded again.
    std::optional<QByteArray> compress(const Chunk &chunk)
    {
        if (is_stored())
            return std::nullopt;
        QByteArrayView from = chunk.stored;
        if (gbk_ && chunk.wide) {
            gbk_bytes_ = kestrune::to_gbk(chars_of(chunk));
            if (!decodes_to(gbk_bytes_, chunk))
                return std::nullopt;
            from = gbk_bytes_;
        }
        QByteArray out;
        bytes_->compress(from, out);
        if (out.isEmpty() || out.size() >= chunk.stored.size())
            return std::nullopt;
        return out;
    }
    // The chunk as the file holds it now, into out (chunk.stored.size() bytes).
    bool decompress(QByteArrayView packed, const Chunk &chunk, char *out)
    {
        if (!gbk_ || !chunk.wide)
            return bytes_->decompress(packed, out, chunk.stored.size());
        gbk_bytes_.resize(chunk.gbk_bytes);
        if (!bytes_->decompress(packed, gbk_bytes_.data(), chunk.gbk_bytes))
            return false;
        decode(gbk_bytes_);
        if (2 * text_.size() != chunk.stored.size())
            return false;
        std::memcpy(out, text_.constData(), size_t(chunk.stored.size()));
        return true;
    }
    // What a save writes for a packed chunk, its GBK bytes, into out.
    bool save_into(QByteArrayView packed, const Chunk &chunk, QByteArray &out)
    {
        if (gbk_ && chunk.wide) {
            out.resize(chunk.gbk_bytes);
            return bytes_->decompress(packed, out.data(), chunk.gbk_bytes);
        }
        if (!chunk.wide) {
            out.resize(chunk.stored.size());
            return bytes_->decompress(packed, out.data(), out.size());
        }
        plain_.resize(chunk.stored.size());
        if (!bytes_->decompress(packed, plain_.data(), plain_.size()))
            return false;
        out = kestrune::to_gbk(QStringView(reinterpret_cast<const char16_t *>(plain_.constData()), plain_.size() / 2));
        return true;
    }

private:
    void decode(QByteArrayView gbk)
    {
        int lead_byte_pending = 0;
        kestrune::LeadByteStore lead_byte_store;
        text_.resize(0);
        kestrune::append_text_display(gbk, lead_byte_pending, lead_byte_store, text_);
        kestrune::show_held_lead_byte(lead_byte_pending, lead_byte_store, text_);
    }
    bool decodes_to(QByteArrayView gbk, const Chunk &chunk)
    {
        decode(gbk);
        return chars_of(chunk) == QStringView(text_);
    }

    std::unique_ptr<ByteCodec> bytes_;
    bool gbk_;
    QByteArray gbk_bytes_;
    QByteArray plain_;
    QString text_;
};

// A chunk on file: packed by the codec, or as the file holds it now.
struct OnFile {
    QByteArray bytes;
    bool packed = false;
};

// What a save writes for a chunk on file (its GBK bytes) into out, as the store
// saves now or through codec.
bool save_into(ChunkCodec &codec, const OnFile &on_file, const Chunk &chunk, QByteArray &out)
{
    if (on_file.packed)
        return codec.save_into(on_file.bytes, chunk, out);
    if (!chunk.wide)
        out = on_file.bytes;
    else
        out = kestrune::to_gbk(QStringView(reinterpret_cast<const char16_t *>(on_file.bytes.constData()), on_file.bytes.size() / 2));
    return true;
}

struct Figures {
    double bytes_per_char = 0;
    double bytes_per_received = 0;
    double compress_mb_s = 0;   // of the chunks as the file holds them now
    double decompress_mb_s = 0; // the same, made again
    double save_side_mb_s = 0;  // GBK a save writes, made from what is on file (no reading, no writing)
    double chunk_ms = 0;        // one chunk back, median
    double chunk_ms_max = 0;
    double cpu_s_per_mb = 0;    // compression per MB received
    int kept = 0;               // chunks kept as they are
};

Figures measure(ChunkCodec &codec, const std::vector<Chunk> &chunks, int runs, std::vector<OnFile> &on_file)
{
    Figures figures;
    qint64 stored_bytes = 0, gbk_bytes = 0, chars = 0;
    for (const Chunk &chunk : chunks) {
        stored_bytes += chunk.stored.size();
        gbk_bytes += chunk.gbk_bytes;
        chars += chunk_chars;
    }
    on_file.assign(chunks.size(), {});
    std::vector<char> back(2 * chunk_chars);
    QByteArray scratch;
    std::vector<double> compress_s, decompress_s, chunk_s, save_s;
    for (int run = 0; run < runs; ++run) {
        auto start = clock_type::now();
        for (std::size_t c = 0; c < chunks.size(); ++c) {
            std::optional<QByteArray> packed = codec.compress(chunks[c]);
            if (run == 0)
                on_file[c] = packed ? OnFile{std::move(*packed), true} : OnFile{chunks[c].stored, false};
        }
        compress_s.push_back(seconds_since(start));
        start = clock_type::now();
        for (std::size_t c = 0; c < chunks.size(); ++c) {
            const auto one = clock_type::now();
            const OnFile &f = on_file[c];
            const qsizetype size = chunks[c].stored.size();
            const bool ok = f.packed ? codec.decompress(f.bytes, chunks[c], back.data())
                                     : (std::memcpy(back.data(), f.bytes.constData(), size_t(size)), true);
            chunk_s.push_back(seconds_since(one));
            if (!ok || std::memcmp(back.data(), chunks[c].stored.constData(), size_t(size)) != 0) {
                std::fprintf(stderr, "%s: chunk %zu did not come back as it was\n", codec.name().c_str(), c);
                std::exit(1);
            }
        }
        decompress_s.push_back(seconds_since(start));
        start = clock_type::now();
        for (std::size_t c = 0; c < chunks.size(); ++c) {
            if (!save_into(codec, on_file[c], chunks[c], scratch) || scratch.size() != chunks[c].gbk_bytes) {
                std::fprintf(stderr, "%s: chunk %zu would not be saved whole\n", codec.name().c_str(), c);
                std::exit(1);
            }
        }
        save_s.push_back(seconds_since(start));
    }
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        const QByteArray gbk = kestrune::to_gbk(chunks[c].wide ? chars_of(chunks[c]) : QString::fromLatin1(chunks[c].stored));
        if (!save_into(codec, on_file[c], chunks[c], scratch) || scratch != gbk) {
            std::fprintf(stderr, "%s: chunk %zu would not be saved as received\n", codec.name().c_str(), c);
            std::exit(1);
        }
    }
    qint64 disk = 0;
    for (const OnFile &f : on_file) {
        disk += f.bytes.size();
        figures.kept += f.packed ? 0 : 1;
    }
    figures.bytes_per_char = double(disk) / double(chars);
    figures.bytes_per_received = double(disk) / double(gbk_bytes);
    figures.compress_mb_s = double(stored_bytes) / mb / median(compress_s);
    figures.decompress_mb_s = double(stored_bytes) / mb / median(decompress_s);
    figures.save_side_mb_s = double(gbk_bytes) / mb / median(save_s);
    figures.chunk_ms = median(chunk_s) * 1000;
    figures.chunk_ms_max = *std::max_element(chunk_s.begin(), chunk_s.end()) * 1000;
    figures.cpu_s_per_mb = median(compress_s) / (double(gbk_bytes) / mb);
    return figures;
}

// The history file of a save: the chunks as the codec left them, over and over,
// one after another in an unlinked file.
class HistoryFile
{
public:
    HistoryFile(const QString &folder, const std::vector<OnFile> &on_file, int total_chunks) : on_file_(on_file)
    {
        QByteArray name = QDir(folder).filePath(QStringLiteral("kestrune-bench-history-XXXXXX")).toLocal8Bit();
        fd_ = mkstemp(name.data());
        if (fd_ < 0)
            return;
        unlink(name.constData());
        qint64 end = 0;
        for (int c = 0; c < total_chunks; ++c) {
            const QByteArray &bytes = on_file[std::size_t(c) % on_file.size()].bytes;
            if (pwrite(fd_, bytes.constData(), size_t(bytes.size()), end) != bytes.size()) {
                close(fd_);
                fd_ = -1;
                return;
            }
            offsets_.push_back(end);
            end += bytes.size();
        }
        fdatasync(fd_);
    }
    ~HistoryFile()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    HistoryFile(const HistoryFile &) = delete;
    HistoryFile &operator=(const HistoryFile &) = delete;

    bool usable() const { return fd_ >= 0; }
    int chunks() const { return int(offsets_.size()); }
    // Drops the file's pages from the page cache, so that a save reads it from the disk.
    void evict() const { posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED); }
    // Chunk c of the file into out; its place in the log's chunks in k.
    bool read(int c, OnFile &out, std::size_t &k) const
    {
        k = std::size_t(c) % on_file_.size();
        out.packed = on_file_[k].packed;
        out.bytes.resize(on_file_[k].bytes.size());
        return pread(fd_, out.bytes.data(), size_t(out.bytes.size()), offsets_[std::size_t(c)]) == out.bytes.size();
    }

private:
    const std::vector<OnFile> &on_file_;
    int fd_ = -1;
    std::vector<qint64> offsets_;
};

struct SaveTarget {
    const char *label;
    QString path; // a file made for the save and removed after it, or /dev/null
    bool sync;    // the file's data on the disk before the clock stops
    bool cold;    // the history file read from the disk, not from the page cache
    bool ahead;   // the next chunks read and made on a second thread
};

// One save of the whole history to target: each chunk read back, made GBK and
// written, as the store saves; ahead: a second thread reads and makes the next
// few chunks while this one writes. MB/s written, 0 when it failed.
double save_once(ChunkCodec &codec, const std::vector<Chunk> &chunks, const HistoryFile &history,
                 const SaveTarget &target)
{
    if (target.cold)
        history.evict();
    const QByteArray path = target.path.toLocal8Bit();
    const int out = open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0)
        return 0;
    // Reads chunk c and makes its GBK bytes in bytes.
    const auto make = [&](int c, OnFile &read, QByteArray &bytes) {
        std::size_t k = 0;
        if (!history.read(c, read, k))
            return false;
        if (!read.packed && !chunks[k].wide)
            bytes.swap(read.bytes); // written as read, as the store does
        else if (!save_into(codec, read, chunks[k], bytes))
            return false;
        return bytes.size() == chunks[k].gbk_bytes;
    };
    const auto put = [&](const QByteArray &bytes) {
        return write(out, bytes.constData(), size_t(bytes.size())) == bytes.size();
    };
    qint64 written = 0;
    bool ok = true;
    const auto start = clock_type::now();
    if (!target.ahead) {
        OnFile read;
        QByteArray bytes;
        for (int c = 0; c < history.chunks() && ok; ++c) {
            ok = make(c, read, bytes) && put(bytes);
            written += bytes.size();
        }
    } else {
        // Buffers go round: free -> made by the reader -> written here -> free.
        constexpr int buffers = 4;
        std::vector<QByteArray> pool(buffers);
        std::deque<int> free_buffers{0, 1, 2, 3}, made;
        std::mutex mutex;
        std::condition_variable changed;
        bool failed = false;
        std::thread reader([&] {
            OnFile read;
            for (int c = 0; c < history.chunks(); ++c) {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !free_buffers.empty() || failed; });
                if (failed)
                    return;
                const int b = free_buffers.front();
                free_buffers.pop_front();
                lock.unlock();
                const bool good = make(c, read, pool[std::size_t(b)]);
                lock.lock();
                failed = failed || !good;
                made.push_back(b);
                changed.notify_all();
            }
        });
        for (int c = 0; c < history.chunks() && ok; ++c) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !made.empty() || failed; });
            if (failed) {
                ok = false;
                break;
            }
            const int b = made.front();
            made.pop_front();
            lock.unlock();
            ok = put(pool[std::size_t(b)]);
            written += pool[std::size_t(b)].size();
            lock.lock();
            failed = failed || !ok;
            free_buffers.push_back(b);
            changed.notify_all();
        }
        reader.join();
    }
    if (target.sync)
        fdatasync(out);
    const double seconds = seconds_since(start);
    close(out);
    if (path != "/dev/null")
        unlink(path.constData());
    return ok ? double(written) / mb / seconds : 0;
}

std::vector<std::unique_ptr<ChunkCodec>> candidates()
{
    std::vector<std::unique_ptr<ChunkCodec>> codecs;
    const auto add = [&](std::unique_ptr<ByteCodec> bytes, bool gbk = false) {
        codecs.push_back(std::make_unique<ChunkCodec>(std::move(bytes), gbk));
    };
    add(std::make_unique<Stored>());
    add(std::make_unique<QtZlib>(1));
#ifdef KESTRUNE_BENCH_LZ4
    add(std::make_unique<Lz4>(0));
    add(std::make_unique<Lz4>(4));
#endif
#ifdef KESTRUNE_BENCH_ZSTD
    add(std::make_unique<Zstd>(1));
    add(std::make_unique<Zstd>(-1));
    add(std::make_unique<Zstd>(-5));
#endif
    add(std::make_unique<Stored>(), true);
    add(std::make_unique<QtZlib>(1), true);
#ifdef KESTRUNE_BENCH_LZ4
    add(std::make_unique<Lz4>(0), true);
#endif
#ifdef KESTRUNE_BENCH_ZSTD
    add(std::make_unique<Zstd>(1), true);
    add(std::make_unique<Zstd>(-1), true);
#endif
    return codecs;
}

int option(int argc, char **argv, const char *name, int otherwise)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return otherwise;
}

} // namespace

int main(int argc, char **argv)
{
    const int chunk_count = std::max(1, option(argc, argv, "--chunks", 32));
    const int runs = std::max(1, option(argc, argv, "--runs", 5));
    const int save_mb = option(argc, argv, "--save-mb", 256);
    QString folder = QDir::tempPath();
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--dir") == 0)
            folder = QString::fromLocal8Bit(argv[i + 1]);

    std::string missing;
#ifndef KESTRUNE_BENCH_LZ4
    missing += " lz4 (liblz4-dev)";
#endif
#ifndef KESTRUNE_BENCH_ZSTD
    missing += " zstd (libzstd-dev)";
#endif
    std::printf("Chunks of %lld characters, %d per log, medians of %d runs; MB = 2^20 bytes.\n"
                "Not built here:%s\n",
                qlonglong(chunk_chars), chunk_count, runs, missing.empty() ? " nothing" : missing.c_str());
    std::printf("B/char: bytes on file per character. comp, decomp: MB/s of the chunks as the file holds them\n"
                "now (1 byte per character while Latin-1, else 2). save-side: MB/s of GBK a save makes from what\n"
                "is on file (unpacking, UTF-16 to GBK; 99999: nothing to do), reading and writing left out.\n"
                "chunk ms: one chunk made again (median / max). CPU s/MB: compression per MB received.\n"
                "GB/day: the file after 24 h at %.0f B/s. save becomes: a save whose reading and writing\n"
                "alone go at 330 / 2200 / 7000 MB/s (disk, tmpfs, /dev/null), with the save-side work\n"
                "done in between. GBK bytes: a UTF-16 chunk kept as the bytes received, when they decode to it.\n",
                line_rate);

    const std::vector<std::unique_ptr<ChunkCodec>> codecs = candidates();
    for (const LogKind kind : {LogKind::ascii, LogKind::with_chinese, LogKind::mostly_chinese, LogKind::random_bytes}) {
        const std::vector<Chunk> chunks = make_chunks(kind, chunk_count);
        const auto wide = std::count_if(chunks.begin(), chunks.end(), [](const Chunk &c) { return c.wide; });
        qint64 gbk = 0, beyond_ascii = 0;
        for (const Chunk &chunk : chunks) {
            gbk += chunk.gbk_bytes;
            if (chunk.wide)
                for (const QChar ch : chars_of(chunk))
                    beyond_ascii += ch.unicode() > 0x7F ? 1 : 0;
        }
        std::printf("\n%s: %.3f bytes received per character, %.1f %% of the characters beyond ASCII, "
                    "%lld of %d chunks UTF-16\n",
                    kind_name(kind), double(gbk) / double(chunk_chars * chunk_count),
                    100.0 * double(beyond_ascii) / double(chunk_chars * chunk_count), qlonglong(wide), chunk_count);
        std::printf("  %-30s %6s %7s %7s %9s %13s %8s %6s  %s\n", "codec", "B/char", "comp", "decomp", "save-side",
                    "chunk ms", "CPU s/MB", "GB/day", "save becomes");
        std::vector<std::vector<OnFile>> on_file(codecs.size());
        for (std::size_t i = 0; i < codecs.size(); ++i) {
            const Figures f = measure(*codecs[i], chunks, runs, on_file[i]);
            double becomes[3];
            for (int s = 0; s < 3; ++s)
                becomes[s] = 1 / (1 / save_now[s] + 1 / f.save_side_mb_s);
            const bool stored = codecs[i]->is_stored();
            std::printf("  %-30s %6.3f %7.0f %7.0f %9.0f %6.2f/%6.2f %8.4f %6.2f  %4.0f / %4.0f / %4.0f%s\n",
                        codecs[i]->name().c_str(), f.bytes_per_char, stored ? 0.0 : f.compress_mb_s,
                        stored ? 0.0 : f.decompress_mb_s, std::min(f.save_side_mb_s, 99999.0), f.chunk_ms, f.chunk_ms_max,
                        stored ? 0.0 : f.cpu_s_per_mb, f.bytes_per_received * line_rate * 86400 / 1e9, becomes[0],
                        becomes[1], becomes[2],
                        !stored && f.kept > 0 ? qPrintable(QStringLiteral("  (%1 chunks kept as they are)").arg(f.kept)) : "");
            std::fflush(stdout);
        }
        if (save_mb <= 0 || kind == LogKind::mostly_chinese || kind == LogKind::random_bytes)
            continue;
        const int total_chunks = int(qint64(save_mb) * 1024 * 1024 / (gbk / chunk_count) + 1);
        const QString disk_file = QDir(folder).filePath(QStringLiteral("kestrune-bench-save.txt"));
        const QString tmpfs_file = QStringLiteral("/dev/shm/kestrune-bench-save.txt");
        const QString null = QStringLiteral("/dev/null");
        const SaveTarget targets[] = {
            {"disk, cold", disk_file, true, true, false},
            {"disk", disk_file, true, false, false},
            {"tmpfs", tmpfs_file, false, false, false},
            {"null", null, false, false, false},
            {"tmpfs 2T", tmpfs_file, false, false, true},
            {"null 2T", null, false, false, true},
        };
        std::printf("  saves of %d chunks (%d MB of GBK) from a history file in %s, MB/s written, median of 3.\n"
                    "  disk: a new file in the same folder, synced before the clock stops; cold: the history file\n"
                    "  dropped from the page cache before the save; null: /dev/null; 2T: the next chunks read and\n"
                    "  made on a second thread while one is written.\n  %-30s",
                    total_chunks, save_mb, qPrintable(folder), "codec");
        for (const SaveTarget &target : targets)
            std::printf(" %10s", target.label);
        std::printf("\n");
        for (std::size_t i = 0; i < codecs.size(); ++i) {
            if (wide == 0 && codecs[i]->name().starts_with("GBK"))
                continue; // the same as the rows above when no chunk is UTF-16
            const HistoryFile history(folder, on_file[i], total_chunks);
            if (!history.usable()) {
                std::printf("  no history file could be made in %s\n", qPrintable(folder));
                break;
            }
            std::printf("  %-30s", codecs[i]->name().c_str());
            for (const SaveTarget &target : targets) {
                std::vector<double> speeds;
                for (int run = 0; run < 3; ++run)
                    speeds.push_back(save_once(*codecs[i], chunks, history, target));
                std::printf(" %10.0f", median(speeds));
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
