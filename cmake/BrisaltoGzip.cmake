# brisalto_gzip(TARGET INPUT OUTPUT): OUTPUT is INPUT compressed as Debian
# wants documents: best compression, no name or time stamp inside (gzip -9n),
# so the same input always gives the same bytes. TARGET builds it with `all`.
find_program(BRISALTO_GZIP gzip REQUIRED)

function(brisalto_gzip target input output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${BRISALTO_GZIP} -9n -c ${input} > ${output}
    DEPENDS ${input}
    COMMENT "Compressing ${output}")
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
