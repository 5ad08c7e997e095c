# Turns the defaults text into one C++ string literal; the loader skips comment and blank lines.
file(READ ${IN} body)
file(WRITE ${OUT}.tmp "// generated from defaults.txt\nextern const char rc_defaults_text[];\nconst char rc_defaults_text[] = R\"rcdefaults(${body})rcdefaults\";\n")
file(RENAME ${OUT}.tmp ${OUT})
