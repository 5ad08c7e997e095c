/* The code every run of rc and nvram executes, in one place at the front of the program, and the
 * constants it reads in one place before the others.
 *
 * The kernel maps a program's pages on first touch, 64 KiB around the touched address at a time,
 * and each such fault costs about as much as 15 system calls. Left to the linker, what a run that
 * changes nothing executes and reads (the C library's start-up and exit, the allocator, the string
 * functions, the dispatcher, the store's reads, the daemon check) lies in twenty windows of a
 * 1.5 MB program; gathered here it fills five (bench/startup.sh counts the faults).
 *
 * Only the order changes: a pattern that matches nothing (another C library, a renamed function)
 * costs speed, never correctness, and whatever is not named here stays where it was. The names of
 * rc's own functions are their mangled names (the link-time optimiser's clones add a suffix).
 */
SECTIONS
{
  .text.startup_path :
  {
    /* The C library's start-up: auxiliary vector, tunables, processor features, thread block,
       the resolvers of the string functions, the early allocations; and the way out. */
    *crt1.o(.text .text.*)
    *crti.o(.text .text.*)
    *crtbeginT.o(.text .text.*)
    *libc.a:libc-start.o(.text .text.*)
    *libc.a:libc-tls.o(.text .text.*)
    *libc.a:libc_early_init.o(.text .text.*)
    *libc.a:init-first.o(.text .text.*)
    *libc.a:init-misc.o(.text .text.*)
    *libc.a:dl-support.o(.text .text.*)
    *libc.a:dl-tunables.o(.text .text.*)
    *libc.a:dl-tls.o(.text .text.*)
    *libc.a:dl-tls_init_tp.o(.text .text.*)
    *libc.a:dl-load.o(.text .text.*)
    *libc.a:dl-origin.o(.text .text.*)
    *libc.a:dl-debug.o(.text .text.*)
    *libc.a:dl-find_object.o(.text .text.*)
    *libc.a:dl-early_allocate.o(.text .text.*)
    *libc.a:dl-object.o(.text .text.*)
    *libc.a:dl-setup_hash.o(.text .text.*)
    *libc.a:dl-lookup.o(.text .text.*)
    *libc.a:pthread_mutex_lock.o(.text .text.*)
    *libc.a:pthread_mutex_unlock.o(.text .text.*)
    *libc.a:lowlevellock.o(.text .text.*)
    *libc.a:elision-conf.o(.text .text.*)
    *libc.a:pthread_mutex_conf.o(.text .text.*)
    *libc.a:ctype-info.o(.text .text.*)
    *libc.a:register-atfork.o(.text .text.*)
    *libc.a:pthread_atfork.o(.text .text.*)
    *libc.a:cxa_atexit.o(.text .text.*)
    *libc.a:exit.o(.text .text.*)
    *libc.a:_exit.o(.text .text.*)
    *libc.a:libc-cleanup.o(.text .text.*)
    *libc.a:genops.o(.text .text.*)
    *libgcc_eh.a:unwind-dw2-fde-dip.o(.text .text.*)
    *libc.a:malloc.o(.text .text.*)
    *libc.a:getrandom.o(.text .text.*)
    *libc.a:brk.o(.text .text.*)
    *libc.a:sbrk.o(.text .text.*)
    *libc.a:mprotect.o(.text .text.*)
    *libc.a:getrlimit64.o(.text .text.*)
    *libstdc++.a:new_op.o(.text .text.*)
    *libstdc++.a:del_op.o(.text .text.*)
    *libstdc++.a:del_ops.o(.text .text.*)
    /* The string functions: each one's resolver, and the variants of the processors with EVEX
       (AVX-512) encodings, which the machines these builds are measured on pick. */
    *libc.a:memchr.o(.text .text.*)
    *libc.a:memcmp.o(.text .text.*)
    *libc.a:bcmp.o(.text .text.*)
    *libc.a:memcpy.o(.text .text.*)
    *libc.a:memmove.o(.text .text.*)
    *libc.a:mempcpy.o(.text .text.*)
    *libc.a:memset.o(.text .text.*)
    *libc.a:rawmemchr.o(.text .text.*)
    *libc.a:stpcpy.o(.text .text.*)
    *libc.a:strcasecmp.o(.text .text.*)
    *libc.a:strcasecmp_l.o(.text .text.*)
    *libc.a:strcat.o(.text .text.*)
    *libc.a:strchr.o(.text .text.*)
    *libc.a:index.o(.text .text.*)
    *libc.a:strchrnul.o(.text .text.*)
    *libc.a:strcmp.o(.text .text.*)
    *libc.a:strcpy.o(.text .text.*)
    *libc.a:strcspn.o(.text .text.*)
    *libc.a:strlen.o(.text .text.*)
    *libc.a:strncmp.o(.text .text.*)
    *libc.a:strncpy.o(.text .text.*)
    *libc.a:strnlen.o(.text .text.*)
    *libc.a:strrchr.o(.text .text.*)
    *libc.a:rindex.o(.text .text.*)
    *libc.a:strspn.o(.text .text.*)
    *libc.a:strstr.o(.text .text.*)
    *libc.a:wcscpy.o(.text .text.*)
    *libc.a:wcslen.o(.text .text.*)
    *libc.a:wcsnlen.o(.text .text.*)
    *libc.a:wmemchr.o(.text .text.*)
    *libc.a:wmemcmp.o(.text .text.*)
    *libc.a:wmemset.o(.text .text.*)
    *libc.a:memchr-evex.o(.text .text.*)
    *libc.a:memcmp-evex-movbe.o(.text .text.*)
    *libc.a:memmove-avx512-unaligned-erms.o(.text .text.*)
    *libc.a:memset-avx512-unaligned-erms.o(.text .text.*)
    *libc.a:strchr-evex.o(.text .text.*)
    *libc.a:strchrnul-evex.o(.text .text.*)
    *libc.a:strcmp-evex.o(.text .text.*)
    *libc.a:strlen-evex.o(.text .text.*)
    *libc.a:strncmp-evex.o(.text .text.*)
    *libc.a:strnlen-evex.o(.text .text.*)
    *libc.a:strrchr-evex.o(.text .text.*)
    *libc.a:strcspn-sse4.o(.text .text.*)
    *libc.a:strdup.o(.text .text.*)
    *libc.a:strsep.o(.text .text.*)
    *libc.a:getenv.o(.text .text.*)
    /* The system calls on the way. */
    *libc.a:open64.o(.text .text.*)
    *libc.a:close.o(.text .text.*)
    *libc.a:read.o(.text .text.*)
    *libc.a:write.o(.text .text.*)
    *libc.a:pread64.o(.text .text.*)
    *libc.a:fstat64.o(.text .text.*)
    *libc.a:fstatat64.o(.text .text.*)
    *libc.a:stat64.o(.text .text.*)
    *libc.a:readlink.o(.text .text.*)
    *libc.a:getpid.o(.text .text.*)
    *libc.a:sigaction.o(.text .text.*)
    *libc.a:libc_sigaction.o(.text .text.*)
    *libc.a:sigaltstack.o(.text .text.*)
    *libc.a:sigempty.o(.text .text.*)
    *libc.a:setjmp.o(.text .text.*)
    *libc.a:sigjmp.o(.text .text.*)
    *libc.a:bsd-_setjmp.o(.text .text.*)

    /* rc's and nvram's own way: main, the dispatch, the crash handler's set-up, the change check
       by looks at the store, the daemon check; and the strings they build. */
    *(.text.startup .text.startup.*)
    *(.text._Z17boot_program_main* .text._Z17use_standard_path* .text._ZL9base_name*)
    *(.text._Z11rc_dispatch* .text._Z12find_service* .text._Z21start_service_checked*)
    *(.text._ZL11daemon_runs* .text._Z11airbag_init* .text._Z18airbag_setpostinfo*)
    *(.text._Z8zo_debug* .text._Z16zo_debug_enabled* .text._ZN12_GLOBAL__N_114debug_classes*)
    *(.text._ZN12_GLOBAL__N_115log_socket_path* .text._ZN12_GLOBAL__N_112copy_bounded*)
    *(.text._Z12nvram_states* .text._Z16nvram_state_note* .text._Z10nvram_read*)
    *(.text._ZN12_GLOBAL__N_19states_of* .text._ZN12nvram_detail24states_unchanged_looked*)
    *(.text._ZN12_GLOBAL__N_13ctx* .text._ZN12_GLOBAL__N_110main_store*)
    *(.text._ZN12_GLOBAL__N_17look_up* .text._ZN12nvram_detail8look_get*)
    *(.text._ZN12_GLOBAL__N_19look_open* .text._ZN12_GLOBAL__N_111look_lookup*)
    *(.text._ZN12_GLOBAL__N_111look_record* .text._ZN12_GLOBAL__N_17read_at*)
    *(.text._ZN12nvram_detail8key_hash* .text._ZN12nvram_detail9header_ok*)
    *(.text._ZN12nvram_detail4load* .text._Z15nvram_valid_key*)
    *(.text._ZN8rc_words* .text._ZN12_GLOBAL__N_16is_sep* .text._Z9parse_pid*)
    *(.text._Z13named_process* .text._ZN12_GLOBAL__N_19read_proc*)
    *(.text._ZN12_GLOBAL__N_114system_program* .text._ZN12_GLOBAL__N_1L15installed_under*)
    *(.text._ZN12_GLOBAL__N_19proc_path* .text._ZN12_GLOBAL__N_18pid_text* .text._Z10zo_strncat*)
    *(.text._Z9write_all*)
    /* The members of std::string and std::string_view they call (each ltrans unit has its own
       copy of some of them), std::optional<std::string>, std::vector<std::string_view>. */
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE10_M_dispose*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE10_M_replace*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE12_M_constructIPKc*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE6appendEPKc*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE6assignEPKcm*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE6resizeEm*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE7_S_copy*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE9_M_append*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE9_M_create*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE9_M_mutate*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEC2EOS4_*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEC2ERKS4_*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEC4IS3_EEPKcRKS3_*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEED2Ev*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEaSEOS4_*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEaSEPKc*)
    *(.text._ZNKSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE4findEcm*)
    *(.text._ZStplIcSt11char_traitsIcESaIcEENSt7__cxx1112basic_stringIT_T0_T1_EEOS8_PKS5_*)
    *(.text._ZStplIcSt11char_traitsIcESaIcEENSt7__cxx1112basic_stringIT_T0_T1_EERKS8_PKS5_*)
    *(.text._ZSteqIcEN9__gnu_cxx11__enable_ifIXsrSt9__is_charIT_E7__valueEbE6__typeERKNSt7__cxx1112basic_string*)
    *(.text._ZNSt11char_traitsIcE4copy* .text._ZNSt11char_traitsIcE4find* .text._ZNSt11char_traitsIcE7compare*)
    *(.text._ZNSt17basic_string_viewIcSt11char_traitsIcEEC4EPKc* .text._ZNSt17basic_string_viewIcSt11char_traitsIcEE13remove_prefix*)
    *(.text._ZNKSt17basic_string_viewIcSt11char_traitsIcEE4findEcm* .text._ZNKSt17basic_string_viewIcSt11char_traitsIcEE6substr*)
    *(.text._ZNSt8optionalINSt7__cxx1112basic_string* .text._ZNKRSt8optionalINSt7__cxx1112basic_string*)
    *(.text._ZNSt14_Optional_baseINSt7__cxx1112basic_string* .text._ZNSt22_Optional_payload_baseINSt7__cxx1112basic_string*)
    *(.text._ZNSt6vectorISt17basic_string_view* .text._ZNSt12_Vector_baseISt17basic_string_view*)
    *(.text._ZNSt6vectorISt8optionalINSt7__cxx1112basic_string*)
    /* The vectors' allocations, which the optimiser folded into identical ones of other types (the
       looks' copy of the store's index into that of a vector of C strings). */
    *(.text._ZNSt12_Vector_baseI13local_networkSaIS0_EE11_M_allocate*)
    *(.text._ZNSt12_Vector_baseI13local_networkSaIS0_EE13_M_deallocate*)
    *(.text._ZNSt12_Vector_baseIPKcSaIS1_EE11_M_allocate* .text._ZNSt12_Vector_baseIPKcSaIS1_EE13_M_deallocate*)
    *(.text._ZNSt8__detail14__to_chars_len* .text._ZNSt8__detail18__to_chars_10_impl*)

    /* Last: of this the start-up runs only the first function (the one that write-protects the
       relocated data), so that the part past the second 64 KiB window is one no run executes. */
    *libc.a:dl-reloc.o(.text .text.*)
  }
}
INSERT BEFORE .text;

/* The constants the C library's start-up reads (processor tables, the library search paths),
   first, in the window of the code's end that every run touches at its exit (.fini). */
SECTIONS
{
  .rodata.startup_path :
  {
    *libc.a:libc-start.o(.rodata .rodata.*)
    *libc.a:dl-support.o(.rodata .rodata.*)
    *libc.a:dl-tunables.o(.rodata .rodata.*)
    *libc.a:dl-load.o(.rodata .rodata.*)
    *libc.a:libc-tls.o(.rodata .rodata.*)
    *libc.a:malloc.o(.rodata .rodata.*)
    *libc.a:dl-origin.o(.rodata .rodata.*)
    *libc.a:register-atfork.o(.rodata .rodata.*)
    *libgcc_eh.a:unwind-dw2-fde-dip.o(.rodata .rodata.*)
    /* rc's own (RC_STARTUP_CONST in platform/attributes.h). */
    *(.rodata.startup_path.rc)
  }
}
INSERT BEFORE .rodata;

/* The unwinding tables the C library's objects bring: rc and nvram link no unwinder
   (platform/terminate.cpp), nothing reads them, and they are a hundredth of the program. The start
   files' own stay: their code names them (and registers them only with an unwinder there). */
SECTIONS
{
  /DISCARD/ : { EXCLUDE_FILE(*crtbeginT.o *crtbegin.o *crtend.o) *(.eh_frame) }
}
