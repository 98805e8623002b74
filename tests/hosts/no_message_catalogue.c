/* For running Ardour's Lua session tool with AddressSanitizer's runtime preloaded (its allocator
   then holds freed memory back from reuse and reports double and invalid frees with both stacks):
   Ardour binds its message catalogue at start-up, and under the preloaded runtime that call
   deadlocks on glibc's locale lock. Preloaded after the runtime, these two leave the catalogue
   unbound (Ardour's messages stay in English).
     gcc -shared -fPIC -o /tmp/no_message_catalogue.so tests/hosts/no_message_catalogue.c */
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
