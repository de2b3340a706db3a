# Data whose likelihood has no maximum that determines a distribution, for
# both fits (lcfit and lcph).
#
# `left` and `right` are the observations' ends with open ends as -Inf / Inf
# (or as the support bound they were mapped onto), `exact` marks the exactly
# observed ones (left == right before any mapping), `rows` names the
# observations in messages, `support` is the fit's support and `arg` the
# argument the data came from.
#
# - An interval censored at a support bound from the wrong side (say
#   left-censored at time 0 on [0, Inf)) has width 0 and probability 0.
# - Without exact times, if every observation is right-censored, or every
#   one left-censored, the likelihood is the probability that all of them
#   hold, which any distribution beyond (below) all the censoring times
#   makes 1: every such distribution is a maximum, or, towards an unbounded
#   end of the support, none is.
check_data_has_maximum <- function(left, right, exact, rows, support, arg) {
  if (!length(left)) return(invisible(TRUE))
  bound_zero <- which(!exact & left == right)
  if (length(bound_zero)) {
    at <- left[bound_zero[1L]]
    side <- if (at == support[1L]) "left" else "right"
    shown <- rows[bound_zero]
    others <- if (length(shown) > 1L) {
      paste0("; so ", if (length(shown) > 2L) "are" else "is", " observation",
             if (length(shown) > 2L) "s", " ", paste(utils::head(shown[-1L], 5L), collapse = ", "),
             if (length(shown) > 6L) paste0(" and ", length(shown) - 6L, " more"))
    } else ""
    recode <- if (side == "left") {
      paste0("if the event was seen at ", at, ", code it as exact (both ends ", at,
             "); if it happened before the first visit, give that visit's time as the ",
             "right end")
    } else {
      paste0("code it as exact at ", at, " or give it a left end below ", at)
    }
    stop("`", arg, "` has observation ", shown[1L], " censored at the support bound ", at,
         " from the ", side, others, ": an interval of zero width has probability zero; ", recode,
         call. = FALSE)
  }
  if (any(exact)) return(invisible(TRUE))
  lower <- support[1L]
  upper <- support[2L]
  if (all(right >= upper)) {
    where <- if (upper == Inf) " while the support is unbounded above" else ""
    stop("`", arg, "` has every observation right-censored", where, ": any distribution ",
         "above the largest censoring time (", max(left), ") gives them all probability 1, ",
         "so the likelihood has no maximum that determines a distribution; the data need ",
         "exact times or intervals with a finite right end", call. = FALSE)
  }
  if (all(left <= lower)) {
    where <- if (lower == -Inf) " while the support is unbounded below" else ""
    stop("`", arg, "` has every observation left-censored", where, ": any distribution ",
         "below the smallest censoring time (", min(right), ") gives them all probability 1, ",
         "so the likelihood has no maximum that determines a distribution; the data need ",
         "exact times or intervals with a left end above ", lower, call. = FALSE)
  }
  invisible(TRUE)
}

# Every exact observation at one point and every interval containing it: a
# density concentrating on that point sends the likelihood to infinity. For
# both fits, on the observations as given (`exact` marks exact ones).
check_not_single_point <- function(left, right, exact, arg) {
  if (!any(exact)) return(invisible(TRUE))
  point <- left[exact][1L]
  if (all(left[exact] == point) && all(left <= point & point <= right)) {
    if (all(exact)) {
      stop("`", arg, "` has every observation exactly at ", point,
           ": a single value defines no log-concave density", call. = FALSE)
    }
    stop("`", arg, "` has every exact observation at ", point,
         " and every interval containing it: the likelihood grows without bound",
         call. = FALSE)
  }
  invisible(TRUE)
}
