# The fits take `...` only to name what they do not use: the first argument
# that arrives there is an error. `refused` gives, by name, the reason for
# an argument a user may well try (lcph's `weights`).
check_no_dots <- function(dots, fun, refused = character()) {
  if (!length(dots)) return(invisible())
  names <- names(dots)
  for (arg in names(refused)) {
    if (!is.null(names) && arg %in% names) {
      stop(fun, "() takes no `", arg, "`: ", refused[[arg]], call. = FALSE)
    }
  }
  shown <- if (is.null(names) || !nzchar(names[1L])) "an unnamed argument" else
    paste0("`", names[1L], "`")
  stop(fun, "() got ", shown, " it does not use", call. = FALSE)
}
