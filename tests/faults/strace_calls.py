"""Reading the calls strace prints."""

def split_args(text):
    """Top-level arguments of one strace call (strings may hold commas)."""
    args, depth, current, quoted, escape = [], 0, "", False, False
    for c in text:
        if quoted:
            current += c
            if escape:
                escape = False
            elif c == "\\":
                escape = True
            elif c == '"':
                quoted = False
            continue
        if c == '"':
            quoted = True
        elif c in "[{<":
            depth += 1
        elif c in "]}>":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(current.strip())
            current = ""
            continue
        current += c
    if current.strip():
        args.append(current.strip())
    return args
