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

# Messages of proportional-hazards data whose likelihood has no maximum
# because nothing outlives the largest exact time (see
# no_maximum_at_largest_time()).

# The error where an interval reaches past that time and the estimate sits
# on the unbounded side: `t_max` the time, `event_row` a row of an event
# there, `beyond_row` and `beyond_end` an interval reaching past it;
# `by_search` when the fit's search found the unbounded direction rather
# than its final multipliers.
no_maximum_beyond_error <- function(t_max, event_row, beyond_row, beyond_end, by_search) {
  how <- if (by_search) "as the fit's search found" else "as the fit does"
  paste0("the likelihood has no maximum: nothing is observed to survive to the largest ",
         "exact time ", t_max, " (row ", event_row, ") while the interval of row ",
         beyond_row, " reaches past it to ", beyond_end, "; with the events at ",
         t_max, " given a hazard multiplier below 1, ", how, ", a baseline whose ",
         "survival drops to 0 right after ", t_max, " raises the likelihood without bound. ",
         "An observation known to survive beyond ", t_max, " (right-censored there or later) ",
         "gives the fit a maximum")
}

# The warning that goes with the fit where nothing reaches past the largest
# time; `found` as no_maximum_at_largest_time() returns it, `rows` the row
# names.
no_maximum_warning <- function(found, rows) {
  t <- format(found$t_max, digits = 7L)
  nu <- found$nu[found$events]
  several <- length(found$events) > 1L
  event <- if (several) {
    paste0("has ", length(found$events), " events (rows ",
           paste(utils::head(rows[found$events], 5L), collapse = ", "),
           if (length(found$events) > 5L) ", ...", ")")
  } else {
    paste0("is an event (row ", rows[found$events], ")")
  }
  multipliers <- paste0(if (several) "multipliers " else "multiplier ",
                        paste(format(utils::head(nu, 5L), digits = 3L), collapse = ", "),
                        if (length(nu) > 5L) ", ...")
  censored <- if (length(found$censored)) {
    paste0(", net of the multipliers of the ", length(found$censored),
           " observation", if (length(found$censored) > 1L) "s", " censored at ", t)
  } else ""
  why <- paste0("the fitted hazard ", multipliers, " there ",
                if (several) "fall short of 1 on average" else "falls short of 1", censored, ", so a baseline whose density drops ever more ",
                "steeply just before ", t, " raises the likelihood without bound. ",
                "The fit returned is only a local maximum")
  paste0("the likelihood has no maximum on these data: the largest time, ", t, ", ", event,
         " that no observation outlives, and ", why, ". For a likelihood with a maximum, ",
         "treat the largest event as censored at ", t, ", or add an observation known to ",
         "survive a little beyond it")
}

# The line print() and summary() show for such a fit; `y` the fit's
# observations.
no_maximum_note <- function(y) {
  exact <- y$left == y$right
  t <- format(max(y$left[exact]), digits = 7L)
  paste0("No maximum: the largest time, ", t, ", is an event nothing outlives, and the ",
         "likelihood grows without bound; this fit is a local maximum (see ?lcph)\n")
}
