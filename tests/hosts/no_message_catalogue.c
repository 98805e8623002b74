/* For running Ardour's Lua session tool and its VST3 scanner with AddressSanitizer's runtime
   preloaded (its allocator then holds freed memory back from reuse and reports double and invalid
   frees with both stacks). Under the preloaded runtime glibc's locale lock ends up released once
   more than it was taken (a hung scanner showed its reader count at -1), and whatever takes it
   for writing then waits for good: Ardour's binding of its message catalogue at start-up, and a
   locale freed by a library's destructor at exit (p11-kit's, in the scanner, after it wrote its
   cache).
   Preloaded after the runtime, these leave the catalogue unbound (Ardour's messages stay in
   English) and leave locale objects to the end of the process instead of freeing them (a few
   small ones, made at start-up).
     gcc -shared -fPIC -o /tmp/no_message_catalogue.so tests/hosts/no_message_catalogue.c */
#include <locale.h>

char *bindtextdomain (const char *domain, const char *dir)
{
    (void) domain;
    return (char *) dir;
}

char *bind_textdomain_codeset (const char *domain, const char *codeset)
{
    (void) domain;
    return (char *) codeset;
}

void freelocale (locale_t locale)
{
    (void) locale;
}
