/*
 * What a run does, chosen by the argument after the INF name: without one,
 * the installation of the package (the run every parent of the first
 * protocol makes, unchanged); with a mode word, another job on the name
 * given. A word the installer does not know is refused rather than
 * ignored: a parent that asks for more than an installation must never get
 * a plain one from an installer too old to know what it asked.
 */
#ifndef TAVRIN_CORE_RUN_MODE_H
#define TAVRIN_CORE_RUN_MODE_H

enum run_mode {
    MODE_INSTALL,               /* no mode argument */
    MODE_REMOVE,                /* "--remove": the package leaves its devices and the driver store */
    MODE_REMOVE_KEEP_DEVICES,   /* "--remove-keep-devices": it leaves the store, its devices keep it */
    MODE_INSTALL_TRUSTED,       /* "--trust-signer": the installation, the package's own signer trusted first */
    MODE_UNKNOWN,
};

/* The mode that the arguments after the first (count of them, each UTF-8
 * or NULL) select: MODE_INSTALL for none, MODE_UNKNOWN for a word not in
 * the table, a NULL one, or more than one word. */
run_mode parse_run_mode(char** words, int count);

/* The words the installer knows, for the line that refuses another:
 * "--remove, --remove-keep-devices, --trust-signer". */
const char* known_mode_words(void);

#endif
