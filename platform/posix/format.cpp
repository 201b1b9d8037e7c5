/*
 * wsprintfA and wvsprintfA with the Windows rules: at most 1024 characters
 * with the terminator, and the l prefix reads a 32-bit value (a Windows
 * LONG), not a 64-bit long. The conversions are those the library uses.
 */
#include "internal.h"

namespace {

const int output_limit = 1024; /* characters, terminator included */

// Writes into the caller's buffer, whose size is never passed in, so the caller must leave room
// for the whole result, up to output_limit characters. length is both the next write position and
// the count returned in the end.
struct output {
    char *buffer;
    int length;
    // Characters past the 1023rd are dropped silently and length stops there, which keeps index
    // 1023 free for the terminator.
    void put(char c)
    {
        if (length < output_limit - 1) {
            buffer[length++] = c;
        }
    }
};

// Pads up to width but never cuts: text as long as width or longer goes out whole. Padding on the
// right is always spaces, since zeros after a number would change its value.
void
put_padded(output *out, const char *text, int length, int width, bool left, char pad)
{
    if (!left) {
        for (int i = length; i < width; i++) {
            out->put(pad);
        }
    }
    for (int i = 0; i < length; i++) {
        out->put(text[i]);
    }
    if (left) {
        for (int i = length; i < width; i++) {
            out->put(' ');
        }
    }
}

} // namespace

int WINAPI
wvsprintfA(LPSTR buffer, LPCSTR format, va_list args)
{
    output out = {buffer, 0};
    const char *p = format;

    while (*p != '\0') {
        if (*p != '%') {
            out.put(*p++);
            continue;
        }
        p++;
        bool left = false, zero = false, alternate = false;
        // Flags may come in any order and repeat. A 0 counts as a flag only before the width
        // starts: in %10d the loop stops at the 1, and the 0 belongs to the width.
        for (;; p++) {
            if (*p == '-') {
                left = true;
            } else if (*p == '0') {
                zero = true;
            } else if (*p == '#') {
                alternate = true;
            } else {
                break;
            }
        }
        // Precision -1 means none was given; a lone dot gives 0.
        int width = 0, precision = -1;
        while (*p >= '0' && *p <= '9') {
            width = width * 10 + (*p++ - '0');
        }
        if (*p == '.') {
            p++;
            precision = 0;
            while (*p >= '0' && *p <= '9') {
                precision = precision * 10 + (*p++ - '0');
            }
        }
        /* l and h: every integer argument is 32 bits either way. */
        while (*p == 'l' || *p == 'h') {
            p++;
        }
        char digits[40];
        int n = 0;
        char pad = (zero && !left) ? '0' : ' ';
        switch (*p) {
        case '\0':
            // The format ended inside a conversion. Going on without the p++ below leaves p on the
            // terminator, so the outer loop ends instead of reading past it.
            continue;
        case '%':
            out.put('%');
            break;
        case 'c': {
            // A char travels through variable arguments as an int. A zero character is stored and
            // counted like any other.
            char c = (char)va_arg(args, int);
            put_padded(&out, &c, 1, width, left, ' ');
            break;
        }
        case 's': {
            const char *s = va_arg(args, const char *);
            if (s == nullptr) {
                s = "(null)";
            }
            int length = 0;
            // Precision caps the text, the null substitute too: %.3s of abcdef gives abc.
            while (s[length] != '\0' && (precision < 0 || length < precision)) {
                length++;
            }
            put_padded(&out, s, length, width, left, ' ');
            break;
        }
        case 'd':
        case 'i': {
            int32_t value = va_arg(args, int32_t);
            // Negating as unsigned keeps the lowest value defined: -2147483648 gives 2147483648,
            // which int32_t cannot hold.
            uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
            char reversed[16];
            int r = 0;
            // Digits come out lowest first and are turned round below. The body runs at least
            // once, so 0 prints as 0.
            do {
                reversed[r++] = (char)('0' + magnitude % 10);
                magnitude /= 10;
            } while (magnitude != 0);
            while (r < precision) {
                reversed[r++] = '0';
            }
            if (value < 0) {
                if (pad == '0') {
                    /* The sign goes before zero padding. */
                    out.put('-');
                    // The sign has used one column: %05d of -42 puts the minus, then pads 42 to
                    // four, giving -0042.
                    width = width > 0 ? width - 1 : 0;
                } else {
                    // Added last, the sign comes first after the reversal and counts towards the
                    // width: %5d of -42 gives two spaces and -42.
                    reversed[r++] = '-';
                }
            }
            while (r > 0) {
                digits[n++] = reversed[--r];
            }
            put_padded(&out, digits, n, width, left, pad);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint32_t value = va_arg(args, uint32_t);
            unsigned base = *p == 'u' ? 10 : 16;
            const char *symbols = *p == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            char reversed[16];
            int r = 0;
            do {
                reversed[r++] = symbols[value % base];
                value /= base;
            } while (value != 0);
            while (r < precision) {
                reversed[r++] = '0';
            }
            if (alternate && base == 16) {
                digits[n++] = '0';
                // p still stands on the conversion letter, so the prefix follows its case: %#X of
                // 255 gives 0XFF.
                digits[n++] = *p;
            }
            while (r > 0) {
                digits[n++] = reversed[--r];
            }
            put_padded(&out, digits, n, width, left, pad);
            break;
        }
        default:
            /* An unknown conversion is copied as it stands. */
            out.put(*p);
            break;
        }
        p++;
    }
    // Ends the text even when output was cut; the terminator is not in the returned length.
    buffer[out.length] = '\0';
    return out.length;
}

int
wsprintfA(LPSTR buffer, LPCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    int length = wvsprintfA(buffer, format, args);
    va_end(args);
    return length;
}
