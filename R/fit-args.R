# The fits take `...` only to name what they do not use: the first argument
# that arrives there is an error. `dots` is the list of those arguments
# unevaluated (`match.call(expand.dots = FALSE)$...`), so that a value such
# as `offset = sex`, which only makes sense inside `data`, is refused by
# name instead of failing to evaluate. `refused` gives, by name, the reason
# for an argument a user may well try (lcph's `weights`).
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

# TRUE when `expr`, an argument unevaluated, is a call of Surv() itself: a
# response written without its `~`, whose variables live in `data` and so
# would fail to evaluate (or find others of the same name) outside it.
is_surv_call <- function(expr) {
  is.call(expr) && (identical(expr[[1L]], quote(Surv)) ||
                      identical(expr[[1L]], quote(survival::Surv)))
}
