# match.arg() with an error that names the argument: `value` is the
# argument as given (its default, the vector of `choices`, picks the first),
# matched by a unique prefix as match.arg does.
match_choice <- function(value, choices, arg) {
  if (identical(value, choices)) return(choices[1L])
  if (!is.character(value) || length(value) != 1L || is.na(value)) {
    stop("`", arg, "` must be one of ", quoted_choices(choices), call. = FALSE)
  }
  hit <- pmatch(value, choices)
  if (is.na(hit)) {
    stop("`", arg, "` must be one of ", quoted_choices(choices), ", not \"", value, "\"",
         call. = FALSE)
  }
  choices[hit]
}

quoted_choices <- function(choices) paste0("\"", choices, "\"", collapse = ", ")
